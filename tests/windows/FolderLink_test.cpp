// The links a restore puts in a restored cluster's pg_tblspc, through the Windows calls under Wine:
// junctions, as PostgreSQL makes them there.
#include "FolderLink.h"
#include "ReparseTags.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(FolderLink, IsAJunctionThroughWhichTheFolderIsRead)
{
    wintest::TempFolder folder;
    folder.writeFile(L"tablespace\\PG_15_1\\16385", "table data");
    const std::wstring target = (folder.path() / L"tablespace").wstring();
    const std::wstring link = (folder.path() / L"16384").wstring();
    platform::NativeError error;
    if (!platform::makeFolderLink(link, target, error)) {
        if (error.code == ERROR_NOT_SUPPORTED || error.code == ERROR_INVALID_FUNCTION)
            GTEST_SKIP() << "this system makes no junctions: " << error.text;
        FAIL() << error.text;
    }

    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW(link.c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    ::FindClose(find);
    EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(found.dwReserved0, platform::kReparseTagJunction);
    std::ifstream through(std::filesystem::path(link) / L"PG_15_1" / L"16385", std::ios::binary);
    std::ostringstream text;
    text << through.rdbuf();
    EXPECT_EQ(text.str(), "table data");
    // A name that is there already is never replaced.
    EXPECT_FALSE(platform::makeFolderLink(link, (folder.path() / L"elsewhere").wstring(), error));
}

} // namespace
