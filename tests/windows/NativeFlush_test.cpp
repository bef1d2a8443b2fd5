// The durable calls through the Windows file calls under Wine: every copy is flushed as it is written,
// a read-only copy too, a flush that fails leaves no copy, and a rename is written through.
#include "NativeFlush.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::DurableCall;

// Notes the durable calls in order and fails those of the kind given.
class CallLog
{
public:
    // Puts a wrapper around the platform layer's durable calls. The lambda captures this, so the
    // log must not be copied or moved while it is installed.
    explicit CallLog(bool failAll = false)
    {
        platform::setDurableCallWrapper([this, failAll](DurableCall what, const platform::NativeString &path,
                                                        const platform::NativeCall &call,
                                                        platform::NativeError &error) {
            // Noted before the call is run or refused, so a refused flush appears as well.
            calls.push_back({what, path});
            if (!failAll)
                return call(error);
            // The call itself is not run here: the caller sees the error a full disk would give,
            // without a flush having been tried.
            error = platform::nativeError(ERROR_DISK_FULL);
            return false;
        });
    }
    // An empty wrapper takes the lambda out, which would otherwise go on writing into a destroyed
    // log.
    ~CallLog() { platform::setDurableCallWrapper({}); }
    std::vector<std::pair<DurableCall, std::wstring>> calls;
};

class WindowsFlush : public ::testing::Test
{
protected:
    wintest::TempFolder folder;
    std::wstring path(const wchar_t *name) const { return (folder.path() / name).wstring(); }
};

TEST_F(WindowsFlush, ACopyIsFlushedAsItIsWrittenAReadOnlyOneStaysReadOnly)
{
    // Copied whole by the system, and read block by block through a sink (a folder backup's hashes).
    for (const bool throughSink : {false, true}) {
        for (const bool readOnly : {false, true}) {
            // The four rounds share one folder, so each gets its own names: rw, ro, rw-sink and
            // ro-sink.
            const std::wstring stem = std::wstring(readOnly ? L"ro" : L"rw") + (throughSink ? L"-sink" : L"");
            const std::wstring source = folder.writeFile((stem + L".txt").c_str(), "bytes").wstring();
            if (readOnly) {
                ASSERT_TRUE(::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
            }
            const std::wstring target = path((stem + L"-copy.txt").c_str());
            // Made anew in each round, after the source is written, so it holds the copy's calls
            // alone.
            CallLog log;
            std::uint64_t bytes = 0;
            platform::NativeError error;
            std::string seen;
            const platform::DataSink sink = [&seen](const char *data, std::size_t size) {
                seen.append(data, size);
            };

            ASSERT_EQ(platform::copyFileData(source, target, bytes, error, throughSink ? &sink : nullptr),
                      platform::CopyOutcome::Copied)
                << error.text;
            EXPECT_EQ(seen, throughSink ? "bytes" : "");

            // Must end the test on a wrong count, since calls[0] is read next.
            ASSERT_EQ(log.calls.size(), 1u);
            EXPECT_EQ(log.calls[0].first, DurableCall::FlushFile);
            EXPECT_EQ(log.calls[0].second, target);
            EXPECT_EQ(bytes, 5u);
            // FlushFileBuffers needs a handle with write access, which Windows refuses for a file
            // already read-only. The copy must still be flushed and end up read-only exactly when
            // its source was.
            EXPECT_EQ((::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
        }
    }
}

TEST_F(WindowsFlush, AFlushThatFailsFailsTheCopyAndLeavesNoTarget)
{
    const std::wstring source = folder.writeFile(L"a.txt", "bytes").wstring();
    CallLog log(true);
    std::uint64_t bytes = 0;
    platform::NativeError error;

    EXPECT_EQ(platform::copyFileData(source, path(L"copy.txt"), bytes, error), platform::CopyOutcome::Failed);

    // The clean-up of the target must not replace the flush's own error.
    EXPECT_EQ(error.code, static_cast<int>(ERROR_DISK_FULL));
    EXPECT_FALSE(error.text.empty());
    EXPECT_EQ(::GetFileAttributesW(path(L"copy.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WindowsFlush, ARenameIsWrittenThroughAndAMissingFileIsGone)
{
    // The rename is tried on a folder here, and with no CallLog in place the system's own calls
    // run.
    ASSERT_TRUE(::CreateDirectoryW(path(L"b.unfinished").c_str(), nullptr));
    platform::NativeError error;

    ASSERT_TRUE(platform::renameDurably(path(L"b.unfinished"), path(L"b"), error)) << error.text;
    EXPECT_NE(::GetFileAttributesW(path(L"b").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW(path(L"b.unfinished").c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_FALSE(platform::flushFile(path(L"missing.txt"), error));
    EXPECT_TRUE(error.gone) << error.text;
}

} // namespace
