// "The path is gone", as the Windows file calls read it from the system's error codes under Wine: one
// translation says it, and each call acts on it (a lookup finds nothing, a copy skips its source, a link
// is left for a copy, a removal is done).
#include "HardLink.h"
#include "NativeFiles.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(GonePaths, TheTranslationTellsAMissingFileOrFolderFromOtherReasons)
{
    const struct
    {
        DWORD code;
        bool gone;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, true}, {ERROR_PATH_NOT_FOUND, true}, {ERROR_ACCESS_DENIED, false},
        {ERROR_FILE_EXISTS, false},   {ERROR_DIRECTORY, false},     {ERROR_SHARING_VIOLATION, false},
    };
    for (const auto &expected : cases) {
        ::SetLastError(ERROR_MORE_DATA);
        const platform::NativeError error = platform::nativeError(static_cast<int>(expected.code));
        EXPECT_EQ(error.gone, expected.gone) << error.text;
        EXPECT_FALSE(error.notAFolder) << error.text;
        EXPECT_NE(error.text.find("(" + std::to_string(expected.code) + ")"), std::string::npos)
            << error.text;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA)) << "the caller's last error stays";
    }
}

TEST(GonePaths, EveryCallTakesAVanishedPathForGone)
{
    const wintest::TempFolder folder;
    folder.writeFile(L"file", "data");
    const auto path = [&](const wchar_t *relative) { return (folder.path() / relative).wstring(); };

    for (const wchar_t *vanished : {L"missing", L"missing\\below"}) {
        SCOPED_TRACE(wintest::utf8(vanished));
        platform::EntryStatus status;
        status.type = platform::EntryType::File;
        platform::NativeError error;
        EXPECT_TRUE(platform::entryStatus(path(vanished), false, status, error)) << error.text;
        EXPECT_EQ(status.type, platform::EntryType::Missing);
        std::uint64_t bytes = 0;
        EXPECT_EQ(platform::copyFileData(path(vanished), path(L"copy"), bytes, error),
                  platform::CopyOutcome::SourceGone);
        EXPECT_EQ(platform::copySymbolicLink(path(vanished), path(L"link"), error),
                  platform::CopyOutcome::SourceGone);
        EXPECT_EQ(platform::createHardLink(path(vanished), path(L"linked"), error),
                  platform::HardLinkOutcome::ExistingGone);
        EXPECT_TRUE(platform::removeFileName(path(vanished), error)) << error.text;
        EXPECT_TRUE(platform::removeTree(path(vanished), error)) << error.text;
    }
    EXPECT_EQ(::GetFileAttributesW(path(L"copy").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW(path(L"linked").c_str()), INVALID_FILE_ATTRIBUTES);

    // A source that is there with a target that is there too is a failure, not a source gone.
    platform::NativeError error;
    EXPECT_EQ(platform::createHardLink(path(L"file"), path(L"file"), error),
              platform::HardLinkOutcome::Failed);
    EXPECT_FALSE(error.gone);
}

} // namespace
