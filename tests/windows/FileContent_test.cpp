// The native calls that content hashes of folder backups rest on, on Windows under Wine: a copy that shows
// every byte to a sink and still keeps time and attributes, a file given the time and attributes its
// manifest lists, reading a file whole, a new file written and flushed, and relative paths as bytes that
// keep a lone surrogate.
#include "NativeFileContent.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(FileContent, ACopyThroughASinkShowsEveryByteAndKeepsTimeAndReadOnly)
{
    const wintest::TempFolder folder;
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    const std::wstring source = folder.writeFile(L"source.bin", data).wstring();
    const FILETIME modified{0x12345600, 0x01d9a000};
    {
        const HANDLE file =
            ::CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &modified));
        ::CloseHandle(file);
    }
    ASSERT_TRUE(::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));

    std::string seen;
    const platform::DataSink sink = [&seen](const char *bytes, std::size_t size) {
        seen.append(bytes, size);
    };
    const std::wstring target = (folder.path() / L"copy.bin").wstring();
    std::uint64_t copied = 0;
    platform::NativeError error;
    ASSERT_EQ(platform::copyFileData(source, target, copied, error, &sink), platform::CopyOutcome::Copied)
        << error.text;
    EXPECT_EQ(copied, data.size());
    EXPECT_TRUE(seen == data) << "the sink saw " << seen.size() << " bytes";

    platform::EntryStatus from, to;
    ASSERT_TRUE(platform::entryStatus(source, false, from, error));
    ASSERT_TRUE(platform::entryStatus(target, false, to, error));
    EXPECT_EQ(to.size, from.size);
    EXPECT_EQ(to.modifiedNs, from.modifiedNs);
    EXPECT_EQ(to.attributes, from.attributes);

    std::string read;
    std::uint64_t readBytes = 0;
    const platform::DataSink collect = [&read](const char *bytes, std::size_t size) {
        read.append(bytes, size);
    };
    ASSERT_TRUE(platform::readFileData(target, collect, readBytes, error)) << error.text;
    EXPECT_TRUE(read == data);
    // An existing target is refused and left as it is.
    EXPECT_EQ(platform::copyFileData(source, target, copied, error, &sink), platform::CopyOutcome::Failed);
    EXPECT_NE(::GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A restore gives a file the time and attributes its backup's manifest lists, whatever it has now: a
// read-only file takes a new time too, and each kept attribute comes and goes as listed.
TEST(FileContent, AFileTakesTheTimeAndAttributesItIsGivenAlsoWhenReadOnly)
{
    const wintest::TempFolder folder;
    const std::wstring path = folder.writeFile(L"offer.xml", "offer").wstring();
    const struct
    {
        DWORD before;
        std::uint32_t given;
    } cases[] = {
        {FILE_ATTRIBUTE_READONLY, 0},
        {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY},
        {FILE_ATTRIBUTE_HIDDEN, 0},
    };
    std::int64_t modifiedNs = 1700000000LL * 1000000000LL;
    for (const auto &change : cases) {
        SCOPED_TRACE(std::to_string(change.before) + " to " + std::to_string(change.given));
        ASSERT_TRUE(::SetFileAttributesW(path.c_str(), change.before));
        platform::EntryStatus given;
        given.modifiedNs = modifiedNs += 86400LL * 1000000000LL;
        given.attributes = change.given;
        platform::NativeError error;
        ASSERT_TRUE(platform::applyFileStatus(path, given, error)) << error.text;

        platform::EntryStatus now;
        ASSERT_TRUE(platform::entryStatus(path, false, now, error));
        EXPECT_EQ(now.modifiedNs, given.modifiedNs);
        EXPECT_EQ(now.attributes, given.attributes);
    }
}

TEST(FileContent, AFlushedNewFileHoldsItsDataAndNeverReplacesOne)
{
    const wintest::TempFolder folder;
    const std::wstring path = (folder.path() / L".varn-manifest").wstring();
    platform::NativeError error;
    ASSERT_TRUE(platform::writeNewFileFlushed(path, "line one\nline two\n", error)) << error.text;
    EXPECT_FALSE(platform::writeNewFileFlushed(path, "other", error));

    std::string read;
    std::uint64_t bytes = 0;
    const platform::DataSink collect = [&read](const char *data, std::size_t size) {
        read.append(data, size);
    };
    ASSERT_TRUE(platform::readFileData(path, collect, bytes, error)) << error.text;
    EXPECT_EQ(read, "line one\nline two\n");
}

TEST(FileContent, RelativePathsAsBytesComeBackUnchanged)
{
    const struct
    {
        std::wstring path;
        std::string bytes;
    } cases[] = {
        {L"projects\\readme.txt", "projects/readme.txt"},
        {L"report\\caf\u00e9", "report/caf\xc3\xa9"},
        {L"pgsql\\\U0001F600", "pgsql/\xf0\x9f\x98\x80"},
        {std::wstring(L"ocr\\a") + wchar_t(0xd800) + L"b", "ocr/a\xed\xa0\x80"
                                                           "b"}, // a lone surrogate
    };
    for (const auto &expected : cases) {
        SCOPED_TRACE(expected.bytes);
        EXPECT_EQ(platform::relativePathBytes(expected.path), expected.bytes);
        EXPECT_TRUE(platform::relativePathFromBytes(expected.bytes) == expected.path);
    }
    // The log form of a path shares the reading of pairs but shows a lone surrogate as its number.
    EXPECT_EQ(platform::displayPath(std::wstring(L"ocr\\a") + wchar_t(0xd800) + L"\u00e9"),
              "ocr\\a\\xd800\xc3\xa9");
}

} // namespace
