// The extended-length form every Windows file call is given: absolute, normalised, with "\" only, since
// Windows passes it to the file system without parsing it.

#include "ExtendedLengthPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table below: a path as a caller might give it, and the full text it must turn
// into against the current folder.
struct PathCase
{
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique and hold only letters, digits and underscores.
    const char *label;
    const wchar_t *path;
    // The whole result, compared character by character. Device paths, paths already prefixed and
    // the empty path are expected back unchanged.
    const wchar_t *expected;
};

// The working folder every case resolves against.
constexpr const wchar_t *kCurrentFolder = L"D:\\work\\here";

class ExtendedLengthPath : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(ExtendedLengthPath, IsAbsoluteNormalisedAndPrefixed)
{
    EXPECT_EQ(platform::extendedLengthPath(GetParam().path, kCurrentFolder),
              std::wstring(GetParam().expected));
}

// Two groups need care. On a share, server and share together are the root: in
// \\server\share\a\..\..\b the first ".." removes a, the second finds nothing left to remove, and
// b ends up directly below the share. A drive letter without a separator is relative: "d:sub"
// names the current folder's drive, whatever the letter's case, and gives D:\work\here\sub, while
// "E:sub" names a drive whose current folder is not given and so starts at its root.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExtendedLengthPath,
    ::testing::Values(
        PathCase{"Drive", L"C:\\Data\\file.txt", L"\\\\?\\C:\\Data\\file.txt"},
        PathCase{"DriveRoot", L"C:\\", L"\\\\?\\C:\\"},
        PathCase{"ForwardSlashes", L"C:/Data/sub/file.txt", L"\\\\?\\C:\\Data\\sub\\file.txt"},
        PathCase{"MixedAndDoubledSeparators", L"C:\\Data//sub\\\\file", L"\\\\?\\C:\\Data\\sub\\file"},
        PathCase{"DotParts", L"C:\\Data\\.\\sub\\..\\file", L"\\\\?\\C:\\Data\\file"},
        PathCase{"DotDotStopsAtTheRoot", L"C:\\..\\..\\Data", L"\\\\?\\C:\\Data"},
        PathCase{"DotDotToTheRoot", L"C:\\Data\\..", L"\\\\?\\C:\\"},
        PathCase{"TrailingSeparatorKept", L"C:\\Data\\sub\\", L"\\\\?\\C:\\Data\\sub\\"},
        PathCase{"TrailingSeparatorsCollapse", L"C:/Data/sub//", L"\\\\?\\C:\\Data\\sub\\"},
        // Names that the plain form would trim or take for devices pass as they are.
        PathCase{"NamesKeptAsTheyAre", L"C:\\Data\\name. \\CON\\...", L"\\\\?\\C:\\Data\\name. \\CON\\..."},
        PathCase{"Unc", L"\\\\server\\share\\Data\\file", L"\\\\?\\UNC\\server\\share\\Data\\file"},
        PathCase{"UncForwardSlashes", L"//server/share/Data", L"\\\\?\\UNC\\server\\share\\Data"},
        PathCase{"UncShareRoot", L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
        PathCase{"UncDotDotStopsAtTheShare", L"\\\\server\\share\\a\\..\\..\\b",
                 L"\\\\?\\UNC\\server\\share\\b"},
        PathCase{"AlreadyPrefixed", L"\\\\?\\C:\\Data\\.\\x", L"\\\\?\\C:\\Data\\.\\x"},
        PathCase{"AlreadyPrefixedUnc", L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        PathCase{"DeviceNamespace", L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
        PathCase{"Relative", L"sub\\file", L"\\\\?\\D:\\work\\here\\sub\\file"},
        PathCase{"RelativeWithDotDot", L"../other/file", L"\\\\?\\D:\\work\\other\\file"},
        PathCase{"RelativeToTheVolumeRoot", L"\\top\\file", L"\\\\?\\D:\\top\\file"},
        PathCase{"RelativeToTheCurrentDrive", L"d:sub", L"\\\\?\\D:\\work\\here\\sub"},
        PathCase{"RelativeToAnotherDrive", L"E:sub", L"\\\\?\\E:\\sub"}, PathCase{"Empty", L"", L""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ExtendedLengthPathFromUnc, RelativePathsResolveOnTheCurrentShare)
{
    // This current folder has no drive letter, so a path with a leading separator keeps the server
    // and share and drops only the work part.
    const std::wstring current = L"\\\\server\\share\\work";
    EXPECT_EQ(platform::extendedLengthPath(L"sub\\file", current),
              L"\\\\?\\UNC\\server\\share\\work\\sub\\file");
    EXPECT_EQ(platform::extendedLengthPath(L"\\top", current), L"\\\\?\\UNC\\server\\share\\top");
}

TEST(ExtendedLengthPathWithoutCurrentFolder, RelativePathStaysRelative)
{
    // Nothing to resolve against: the call gets the plain path and Windows resolves it as ever.
    EXPECT_EQ(platform::extendedLengthPath(L"sub/file", L""), L"sub\\file");
}

} // namespace
