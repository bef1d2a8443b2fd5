// The live-process check behind "a PostgreSQL cluster runs", against Wine's real processes: this one, a
// child while it runs and after it has ended, and ids that name nothing.
#include "ProcessAlive.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(ProcessAliveTest, FollowsAChildThroughItsLife)
{
    EXPECT_TRUE(platform::processIsAlive(::GetCurrentProcessId()));

    wchar_t commandLine[] = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &child));
    EXPECT_TRUE(platform::processIsAlive(child.dwProcessId)) << "started, suspended";
    ::ResumeThread(child.hThread);
    ASSERT_EQ(::WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    // Still open here, so the id is not reused, but the process has ended.
    EXPECT_FALSE(platform::processIsAlive(child.dwProcessId));
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
}

TEST(ProcessAliveTest, IdsThatNameNoProcess)
{
    EXPECT_FALSE(platform::processIsAlive(0));
    EXPECT_FALSE(platform::processIsAlive(-5));
    EXPECT_FALSE(platform::processIsAlive(0x100000000ll));
}

} // namespace
