// Folder-tree sizes and volume free space through the Windows file calls, on real files under Wine.
#include "DiskInfo.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace {

using platform::win::ScopedHandle;

// How a test file is held open by someone else while the size is taken.
enum class Held
{
    No,
    ForWriting,
    ForWritingSharedWithReaders,
    ForReading
};

struct Entry
{
    std::wstring path; // relative; ending in "\" for a folder, "->target" for a link made by Linux ln
    std::uint64_t bytes = 0;
    DWORD attributes = 0;
    Held held = Held::No;
};

struct TreeCase
{
    const char *what;
    std::vector<Entry> entries;
    std::uint64_t expected;
};

void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.what;
}

ScopedHandle holdOpen(const std::filesystem::path &file, Held held)
{
    const DWORD access = held == Held::ForReading ? GENERIC_READ : GENERIC_WRITE;
    const DWORD sharing = held == Held::ForWriting ? 0 : FILE_SHARE_READ;
    return ScopedHandle(::CreateFileW(file.c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
}

// A file of the given size without writing its bytes: a sparse end of file.
void makeFile(const std::filesystem::path &file, std::uint64_t bytes)
{
    std::filesystem::create_directories(file.parent_path());
    const ScopedHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle) << platform::win::lastErrorText();
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(bytes);
    ASSERT_TRUE(::SetFilePointerEx(handle.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle.get()))
        << platform::win::lastErrorText();
}

class DirectorySizeTest : public testing::TestWithParam<TreeCase>
{
};

TEST_P(DirectorySizeTest, CountsEveryFileThatCanBeOpenedForReading)
{
    const TreeCase &c = GetParam();
    const wintest::TempFolder folder;
    std::vector<ScopedHandle> holders;
    for (const Entry &e : c.entries) {
        const std::size_t arrow = e.path.find(L"->");
        if (arrow != std::wstring::npos) {
            // A real link on the Linux side, which Windows calls see as a reparse point.
            const std::filesystem::path link = folder.path() / e.path.substr(0, arrow);
            std::filesystem::create_directories(link.parent_path());
            wintest::runProcess(L"Z:\\bin\\ln -s " + e.path.substr(arrow + 2) + L" " +
                                    link.filename().wstring(),
                                nullptr, link.parent_path().wstring());
            ASSERT_TRUE(wintest::waitUntil([&] {
                WIN32_FIND_DATAW found;
                const platform::win::ScopedFindHandle listed(::FindFirstFileW(link.c_str(), &found));
                return listed && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            })) << "no link "
                << wintest::utf8(link.wstring());
            continue;
        }
        const std::filesystem::path path = folder.path() / e.path;
        if (e.path.back() == L'\\') {
            std::filesystem::create_directories(path);
            continue;
        }
        makeFile(path, e.bytes);
        if (e.attributes) {
            ASSERT_TRUE(::SetFileAttributesW(path.c_str(), e.attributes)) << platform::win::lastErrorText();
        }
        if (e.held != Held::No) {
            holders.push_back(holdOpen(path, e.held));
            ASSERT_TRUE(holders.back()) << platform::win::lastErrorText();
        }
    }

    EXPECT_EQ(platform::directorySize(folder.path().wstring()), c.expected);
    EXPECT_EQ(platform::directorySize(folder.path().wstring() + L"\\"), c.expected)
        << "with a trailing separator";
}

constexpr std::uint64_t kFiveGiB = 5ull << 30;

INSTANTIATE_TEST_SUITE_P(
    Trees, DirectorySizeTest,
    testing::Values(
        TreeCase{"HiddenFileAndSubfolder",
                 {{L"hidden.dat", 10, FILE_ATTRIBUTE_HIDDEN}, {L"sub\\normal.txt", 5}},
                 15},
        TreeCase{
            "ReadOnlyAndSystemFiles",
            {{L"locked.txt", 7, FILE_ATTRIBUTE_READONLY}, {L"a\\b\\c\\sys.bin", 3, FILE_ATTRIBUTE_SYSTEM}},
            10},
        TreeCase{"EmptyFolders", {{L"a\\b\\"}, {L"c\\"}}, 0},
        TreeCase{"NonAsciiNames", {{L"Grüße\\日本語.txt", 11}, {L"Ñandú.bin", 4}}, 15},
        // Sizes above 4 GiB do not wrap around.
        TreeCase{"LargeFile", {{L"big\\disk.img", kFiveGiB + 1}, {L"small.txt", 2}}, kFiveGiB + 3},
        // A file that someone writes right now is left out, whether or not the writer lets others
        // read; one that someone only reads is counted.
        TreeCase{"FilesHeldOpen",
                 {{L"log\\writing.log", 100, 0, Held::ForWriting},
                  {L"log\\appending.log", 50, 0, Held::ForWritingSharedWithReaders},
                  {L"log\\reading.db", 20, 0, Held::ForReading},
                  {L"quiet.txt", 4}},
                 24},
        // Links back up the tree are not followed: the walk ends and counts each file once.
        TreeCase{
            "LinksBackUpTheTree", {{L"data.bin", 6}, {L"self->."}, {L"sub\\up->.."}, {L"sub\\x.txt", 1}}, 7}),
    [](const testing::TestParamInfo<TreeCase> &info) { return std::string(info.param.what); });

TEST(DirectorySizeTest, FoldersThatCannotBeListedCountNothing)
{
    const wintest::TempFolder folder;
    const std::filesystem::path file = folder.writeFile(L"plain.txt", "12345");
    EXPECT_EQ(platform::directorySize((folder.path() / L"missing").wstring()), 0u);
    EXPECT_EQ(platform::directorySize(file.wstring()), 0u) << "a file, not a folder";
    EXPECT_EQ(platform::directorySize(L""), 0u);
}

TEST(FreeDiskBytesTest, VolumesOfLocalDrivesHaveFreeSpace)
{
    for (const std::wstring path : {L"C:\\", L"C:/", L"C:\\users\\Public\\Documents\\Lumarik\\not there yet",
                                    L"C:/Backup", L"Z:\\tmp"}) {
        std::uint64_t bytes = 0;
        EXPECT_TRUE(platform::freeDiskBytes(path, bytes)) << wintest::utf8(path);
        EXPECT_GT(bytes, 0u) << wintest::utf8(path);
    }
}

// Free bytes of a Linux folder's file system, as `stat -f` tells them: free blocks times block size.
// A Linux program's output does not pass through a Windows pipe, and Wine does not wait for it to end:
// it writes a file, which is read once it holds a whole line.
std::uint64_t linuxFreeBytes(const std::wstring &unixFolder)
{
    const wintest::TempFolder work;
    wintest::runProcess(L"Z:\\bin\\sh -c \"stat -f -c '%f %S' " + unixFolder +
                            L" > figures.tmp && mv figures.tmp figures.txt\"",
                        nullptr, work.path().wstring());
    const std::filesystem::path figures = work.path() / L"figures.txt";
    if (!wintest::waitUntil([&] { return std::filesystem::exists(figures); }))
        return 0;
    std::ifstream file(figures);
    std::uint64_t blocks = 0, blockSize = 0;
    if (!(file >> blocks >> blockSize))
        return 0;
    return blocks * blockSize;
}

// Other programs on the machine write while the test runs: figures of one volume agree within 1%.
testing::AssertionResult sameVolume(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t difference = a > b ? a - b : b - a;
    if (difference <= std::max(a, b) / 100)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << a << " and " << b << " are not the free bytes of one volume";
}

// A Linux file system mounted into a folder of Z: (/dev/shm, a tmpfs) stands in for a volume mounted
// into an NTFS folder: its figure is not that of the drive's root.
struct MountedVolume
{
    std::uint64_t mountedFree = linuxFreeBytes(L"/dev/shm");
    std::uint64_t rootFree = linuxFreeBytes(L"/");
    bool distinct() const { return mountedFree > 0 && rootFree > 0 && !sameVolume(mountedFree, rootFree); }
    // Other tests write to /dev/shm at the same time: a figure that matches neither the first reading nor
    // one taken now is not the mounted volume's.
    testing::AssertionResult isMountedFree(std::uint64_t bytes) const
    {
        if (sameVolume(bytes, mountedFree))
            return testing::AssertionSuccess();
        return sameVolume(bytes, linuxFreeBytes(L"/dev/shm"));
    }
};

TEST(FreeDiskBytesTest, FolderOnAVolumeMountedIntoAFolderHasThatVolumesSpace)
{
    const MountedVolume volume;
    if (!volume.distinct())
        GTEST_SKIP() << "/dev/shm is not a file system of its own with another figure than /";
    for (const std::wstring path : {L"Z:\\dev\\shm", L"Z:/dev/shm/", L"Z:\\dev\\shm\\not made\\yet\\deep"}) {
        std::uint64_t bytes = 0;
        ASSERT_TRUE(platform::freeDiskBytes(path, bytes)) << wintest::utf8(path);
        EXPECT_TRUE(volume.isMountedFree(bytes)) << wintest::utf8(path);
    }
}

wchar_t unusedDriveLetter()
{
    const DWORD used = ::GetLogicalDrives();
    wchar_t letter = L'P';
    while (letter < L'Y' && (used & (1u << (letter - L'A'))))
        ++letter;
    return letter;
}

TEST(FreeDiskBytesTest, DriveLetterMappedToAFolderHasItsVolumesSpace)
{
    const MountedVolume volume;
    if (!volume.distinct())
        GTEST_SKIP() << "/dev/shm is not a file system of its own with another figure than /";
    // A letter no drive uses, mapped to the mounted folder the way Wine maps its drives (winecfg): a
    // link in the prefix's dosdevices folder.
    wchar_t prefix[MAX_PATH] = {};
    if (!::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH))
        GTEST_SKIP() << "no WINEPREFIX: drive letters are not mapped through a Wine prefix";
    const wchar_t letter = unusedDriveLetter();
    const std::wstring drive = std::wstring(1, letter) + L":";
    const std::wstring link =
        std::wstring(prefix) + L"/dosdevices/" + static_cast<wchar_t>(letter + (L'a' - L'A')) + L":";
    wintest::runProcess(L"Z:\\bin\\ln -s /dev/shm " + link);
    struct Unmap
    {
        std::wstring link;
        std::wstring root;
        ~Unmap()
        {
            wintest::runProcess(L"Z:\\bin\\rm -f " + link);
            wintest::waitUntil([&] { return ::GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES; });
        }
    } const unmap{link, drive + L"\\"};
    ASSERT_TRUE(wintest::waitUntil([&] {
        return ::GetFileAttributesW((drive + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES;
    })) << "drive "
        << wintest::utf8(drive) << " did not appear";

    for (const std::wstring path :
         {drive + L"\\", drive + L"\\Backup\\Server\\not made yet\\deeper\\still"}) {
        std::uint64_t bytes = 0;
        ASSERT_TRUE(platform::freeDiskBytes(path, bytes)) << wintest::utf8(path);
        EXPECT_TRUE(volume.isMountedFree(bytes)) << wintest::utf8(path);
    }
}

// A disk that takes writes is never called read-only: the check before each backup would refuse them all.
TEST(ReadOnlyVolumeTest, DrivesThatTakeWritesAreNotReadOnly)
{
    const wintest::TempFolder work;
    for (const std::wstring &path :
         std::vector<std::wstring>{L"C:\\", L"C:/Backup/not made yet", L"Z:\\tmp", work.path().wstring(),
                                   work.path().wstring() + L"\\not made\\yet", std::wstring()})
        EXPECT_FALSE(platform::isReadOnlyVolume(path)) << wintest::utf8(path);
}

TEST(FreeDiskBytesTest, PathsOnNoReachableVolumeFail)
{
    // Wine reaches no network shares: a share path fails like one whose server is down.
    for (const std::wstring &path : std::vector<std::wstring>{
             L"\\\\nosuchserver\\share\\backup", L"//nosuchserver/share/backup", L"\\\\nosuchserver\\share",
             std::wstring(1, unusedDriveLetter()) + L":\\Backup", L"relative\\folder", L""}) {
        std::uint64_t bytes = 12345;
        EXPECT_FALSE(platform::freeDiskBytes(path, bytes)) << wintest::utf8(path);
        EXPECT_EQ(bytes, 0u) << wintest::utf8(path);
    }
}

} // namespace

namespace {

// What a copy takes: every file in whole allocation units (also one of a single byte and one whose bytes
// were never written), a folder one unit for its list; a single file may be asked about, too.
TEST(AllocatedSizeTest, CountsWholeUnitsPerFileAndFolder)
{
    const wintest::TempFolder folder;
    const std::filesystem::path small = folder.writeFile(L"a.txt", "1");
    folder.writeFile(L"sub\\b.txt", "12345");
    makeFile(folder.path() / L"sub\\sparse.bin", 10000);
    constexpr std::uint64_t unit = 4096;

    EXPECT_EQ(platform::allocatedSize(small.wstring(), unit), unit);
    // The top folder, "sub", and 1 + 1 + 3 units of the files.
    EXPECT_EQ(platform::allocatedSize(folder.path().wstring(), unit), 2 * unit + 5 * unit);
    EXPECT_EQ(platform::allocatedSize((folder.path() / L"missing").wstring(), unit), 0u);
    EXPECT_GT(platform::allocationUnit(L"C:\\Backup\\not there yet"), 0u);
    EXPECT_EQ(platform::allocationUnit(L"\\\\server\\share"), 0u);
}

} // namespace
