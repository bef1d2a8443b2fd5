// Hard links, copies and removals of the folder backups through the Windows file calls, on real files
// under Wine.
#include "HardLink.h"
#include "NativeFiles.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

namespace {

using platform::win::ScopedHandle;

// Opens the file for its attributes alone and shares it fully, so a read-only file can still be
// asked. A failed open is recorded as a test failure and the zeroed struct comes back, whose link
// count of 0 matches none of the counts expected here.
BY_HANDLE_FILE_INFORMATION identity(const std::wstring &path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const ScopedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file.valid()) << wintest::utf8(path);
    ::GetFileInformationByHandle(file.get(), &info);
    return info;
}

class WindowsFiles : public ::testing::Test
{
protected:
    wintest::TempFolder folder;
    std::wstring path(const wchar_t *name) const { return (folder.path() / name).wstring(); }
};

TEST_F(WindowsFiles, ALinkIsTheSameFileUnderASecondName)
{
    // Both names lie in the one temporary folder because a hard link cannot cross volumes.
    const std::wstring original = folder.writeFile(L"a.txt", "shared bytes").wstring();
    platform::NativeError error;

    ASSERT_EQ(platform::createHardLink(original, path(L"b.txt"), error), platform::HardLinkOutcome::Linked)
        << error.text;

    const BY_HANDLE_FILE_INFORMATION a = identity(original);
    const BY_HANDLE_FILE_INFORMATION b = identity(path(L"b.txt"));
    EXPECT_EQ(a.nNumberOfLinks, 2u);
    // The two halves form one file index, unique only within a volume. Both must agree; a plain
    // copy would have the same bytes but an index of its own.
    EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
    EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);
    // An existing name is never replaced.
    EXPECT_EQ(platform::createHardLink(original, path(L"b.txt"), error), platform::HardLinkOutcome::Failed);
}

TEST_F(WindowsFiles, RemovingOneNameOfAReadOnlyFileLeavesTheOtherReadOnly)
{
    const std::wstring original = folder.writeFile(L"a.txt", "kept").wstring();
    platform::NativeError error;
    ASSERT_EQ(platform::createHardLink(original, path(L"b.txt"), error), platform::HardLinkOutcome::Linked);
    // Attributes belong to the file and not to a name, so this makes b.txt read-only as well.
    // Windows refuses a plain delete of a read-only file, so the removal has to get past the
    // attribute and still leave it set for a.txt.
    ASSERT_TRUE(::SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_READONLY));

    ASSERT_TRUE(platform::removeFileName(path(L"b.txt"), error)) << error.text;

    EXPECT_EQ(::GetFileAttributesW(path(L"b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    const DWORD left = ::GetFileAttributesW(original.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a missing file would pass
    // the read-only test below.
    ASSERT_NE(left, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(left & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(identity(original).nNumberOfLinks, 1u);
    ::SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFiles, ACopyKeepsTimeAndAttributesAndATreeGoesWholeWithReadOnlyFilesInside)
{
    const std::wstring source = folder.writeFile(L"src.txt", "twelve bytes").wstring();
    const ScopedHandle file(
        ::CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // The high half places this in late 2014, so a copy stamped with the time of the run could not
    // match it.
    FILETIME old{0x12345600u, 0x01d00000u};
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &old));
    ::CloseHandle(const_cast<ScopedHandle &>(file).release());
    ASSERT_TRUE(::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::CreateDirectoryW(path(L"tree").c_str(), nullptr));
    std::uint64_t bytes = 0;
    platform::NativeError error;

    ASSERT_EQ(platform::copyFileData(source, path(L"tree\\copy.txt"), bytes, error),
              platform::CopyOutcome::Copied)
        << error.text;

    EXPECT_EQ(bytes, 12u);
    platform::EntryStatus a, b;
    ASSERT_TRUE(platform::entryStatus(source, false, a, error));
    ASSERT_TRUE(platform::entryStatus(path(L"tree\\copy.txt"), false, b, error));
    EXPECT_EQ(b.type, platform::EntryType::File);
    EXPECT_EQ(a.modifiedNs, b.modifiedNs);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(platform::copyFileData(path(L"gone.txt"), path(L"tree\\gone.txt"), bytes, error),
              platform::CopyOutcome::SourceGone);

    // The copy took over the read-only attribute, so the tree holds a file that a plain delete
    // refuses. The source stands outside the tree.
    ASSERT_TRUE(platform::removeTree(path(L"tree"), error)) << error.text;
    EXPECT_EQ(::GetFileAttributesW(path(L"tree").c_str()), INVALID_FILE_ATTRIBUTES);
    ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

} // namespace
