// Paths the plain Windows form cannot name, through every file call of the platform layer under Wine:
// paths longer than 260 characters, and names ending in a dot or a space, which the plain form trims
// (Wine does too) so that only the extended-length form reaches them. A call that still took the plain
// form fails its step here.

#include "DiskInfo.h"
#include "HardLink.h"
#include "NativeFileContent.h"
#include "NativeFiles.h"
#include "NativeFlush.h"
#include "SavedFileChanges.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One set of names to try. The length comes from nesting, as a single name may have at most 255
// characters: in the deep case five folders of 60 and a file name of 44, each behind a separator,
// add 5 * 61 + 45 = 350 characters below the base folder.
struct PathCase
{
    // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *label;
    std::vector<std::wstring> folders; // below the test's folder, one inside the other
    std::wstring file;
};

// GoogleTest finds this by argument type and prints the label where it would otherwise dump the
// struct's bytes.
void PrintTo(const PathCase &c, std::ostream *out)
{
    *out << c.label;
}

// Collects the blocks readFileData hands to the sink. A failed read is recorded without ending the
// test, and whatever arrived before it is returned, so the caller's comparison may fail as well.
std::string readAll(const std::wstring &path)
{
    std::string bytes;
    std::uint64_t count = 0;
    platform::NativeError error;
    const platform::DataSink sink = [&](const char *data, std::size_t size) { bytes.append(data, size); };
    EXPECT_TRUE(platform::readFileData(path, sink, count, error))
        << wintest::utf8(path) << ": " << error.text;
    return bytes;
}

bool lists(const std::wstring &folder, const std::wstring &name)
{
    std::vector<std::wstring> names;
    platform::NativeError error;
    EXPECT_TRUE(platform::listFolder(folder, names, error)) << error.text;
    // The comparison is exact, so an entry created as "file" does not pass for "file.".
    return std::find(names.begin(), names.end(), name) != names.end();
}

class UnusualPath : public testing::TestWithParam<PathCase>
{
protected:
    // Makes the case's folders below base, each one through makeFolder; the innermost.
    std::wstring makeFolders(const std::wstring &base)
    {
        std::wstring folder = base;
        platform::NativeError error;
        // The base comes first: each call makes one level, below a parent that already stands.
        EXPECT_TRUE(platform::makeFolder(folder, error)) << error.text;
        for (const std::wstring &name : GetParam().folders) {
            folder = platform::joinPath(folder, name);
            EXPECT_TRUE(platform::makeFolder(folder, error)) << wintest::utf8(folder) << ": " << error.text;
        }
        return folder;
    }

    wintest::TempFolder temp;
};

TEST_P(UnusualPath, EveryFileCallReachesIt)
{
    const std::string bytes = "the server's bytes";
    platform::NativeError error;
    const std::wstring root = temp.path().wstring();
    const std::wstring source = makeFolders(platform::joinPath(root, L"source"));
    const std::wstring file = platform::joinPath(source, GetParam().file);
    ASSERT_TRUE(platform::writeNewFileFlushed(file, bytes, error)) << error.text;

    platform::EntryStatus status;
    ASSERT_TRUE(platform::entryStatus(file, false, status, error)) << error.text;
    EXPECT_EQ(status.type, platform::EntryType::File);
    EXPECT_EQ(status.size, bytes.size());
    EXPECT_TRUE(lists(source, GetParam().file));
    EXPECT_EQ(readAll(file), bytes);
    platform::WatchedEntry watched;
    EXPECT_TRUE(platform::lookUpWatchedEntry(file, watched));
    EXPECT_TRUE(watched.hasContent);

    // A folder backup's copy: folders, the file's data both ways, the folder's time, a hard link.
    const std::wstring copied = makeFolders(platform::joinPath(root, L"copy"));
    const std::wstring copy = platform::joinPath(copied, GetParam().file);
    std::uint64_t count = 0;
    ASSERT_EQ(platform::copyFileData(file, copy, count, error), platform::CopyOutcome::Copied) << error.text;
    EXPECT_EQ(readAll(copy), bytes);
    std::string seen;
    const platform::DataSink sink = [&](const char *data, std::size_t size) { seen.append(data, size); };
    // The suffix goes after the whole name, so "file." gives "file.hashed". Such a name no longer
    // ends in a dot or a space, but the folder it stands in still does.
    const std::wstring hashed = copy + L"hashed";
    ASSERT_EQ(platform::copyFileData(file, hashed, count, error, &sink), platform::CopyOutcome::Copied)
        << error.text;
    EXPECT_EQ(seen, bytes);
    // status still holds the source file's values read above. Only the call's success on this path
    // is checked, not what the folder shows afterwards.
    EXPECT_TRUE(platform::applyFolderStatus(copied, status, error)) << error.text;
    const std::wstring linked = copy + L"linked";
    ASSERT_EQ(platform::createHardLink(copy, linked, error), platform::HardLinkOutcome::Linked) << error.text;

    // Renames, a flush, sizes and free space as the backup's disk check asks them.
    const std::wstring renamed = copy + L"renamed";
    ASSERT_TRUE(platform::renameEntry(linked, renamed, error)) << error.text;
    const std::wstring durable = copy + L"durable";
    ASSERT_TRUE(platform::renameDurably(renamed, durable, error)) << error.text;
    EXPECT_TRUE(platform::flushFile(durable, error)) << error.text;
    EXPECT_EQ(readAll(durable), bytes);
    // Four names are counted: the source file, copy, hashed and durable, so 4 * 18 = 72 bytes.
    // durable shares its data with copy, and the sum still takes it once more.
    EXPECT_EQ(platform::directorySize(root), 4 * bytes.size());
    EXPECT_GE(platform::allocatedSize(root, 0), 4 * bytes.size());
    std::uint64_t free = 0;
    EXPECT_TRUE(platform::freeDiskBytes(copied, free));
    EXPECT_GT(free, 0u);

    // Retention: one name, then whole trees.
    EXPECT_TRUE(platform::removeFileName(durable, error)) << error.text;
    EXPECT_FALSE(lists(copied, GetParam().file + L"durable"));
    for (const wchar_t *top : {L"source", L"copy"}) {
        const std::wstring tree = platform::joinPath(root, top);
        EXPECT_TRUE(platform::removeTree(tree, error)) << error.text;
        // A missing entry is an answer and not a failure: the call returns true and the type tells
        // it.
        ASSERT_TRUE(platform::entryStatus(tree, false, status, error)) << error.text;
        EXPECT_EQ(status.type, platform::EntryType::Missing);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, UnusualPath,
                         testing::Values(PathCase{"Deep",
                                                  {std::wstring(60, L'a'), std::wstring(60, L'b'),
                                                   std::wstring(60, L'c'), std::wstring(60, L'd'),
                                                   std::wstring(60, L'e')},
                                                  std::wstring(40, L'f') + L".txt"},
                                         PathCase{"NamesEndingInADot", {L"folder."}, L"file."},
                                         PathCase{"NamesEndingInASpace", {L"folder "}, L"file "}),
                         [](const testing::TestParamInfo<PathCase> &info) { return info.param.label; });

TEST(LongPathForm, RelativePathsResolveAgainstTheCurrentFolder)
{
    wintest::TempFolder temp;
    // The current folder belongs to the whole process, and Windows does not remove a folder that
    // is a process's current one. It is therefore moved to the parent before temp goes out of
    // scope.
    ASSERT_TRUE(::SetCurrentDirectoryW(temp.path().c_str()));
    platform::NativeError error;
    ASSERT_TRUE(platform::makeFolder(L"made here", error)) << error.text;
    // The extended-length form takes ".." and forward slashes literally, so the path must be
    // resolved before it is put in that form. This one comes down to "made here\file".
    ASSERT_TRUE(platform::writeNewFileFlushed(L"made here/../made here/file", "x", error)) << error.text;
    ::SetCurrentDirectoryW(temp.path().parent_path().c_str());
    // By now the current folder is another one, so these absolute paths show where the relative
    // ones really went.
    EXPECT_TRUE(lists(temp.path().wstring(), L"made here"));
    EXPECT_EQ(readAll((temp.path() / L"made here" / L"file").wstring()), "x");
}

} // namespace
