// The tie that keeps a driven program (pg_basebackup.exe) from outliving this one, against Wine's real
// job objects: a tied child goes when the tie does, an untied one stays.
#include "ChildProcessTie.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// A child that waits for ever: suspended before its first instruction.
PROCESS_INFORMATION startWaitingChild()
{
    wchar_t commandLine[] = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &child))
        return {};
    return child;
}

void endChild(PROCESS_INFORMATION &child)
{
    ::TerminateProcess(child.hProcess, 1);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
}

TEST(ChildProcessTieTest, ATiedChildGoesWithTheTie)
{
    PROCESS_INFORMATION tied = startWaitingChild();
    PROCESS_INFORMATION untied = startWaitingChild();
    ASSERT_TRUE(tied.hProcess && untied.hProcess);
    {
        platform::ChildProcessTie tie;
        ASSERT_TRUE(tie.tie(tied.dwProcessId));
        EXPECT_EQ(::WaitForSingleObject(tied.hProcess, 200), static_cast<DWORD>(WAIT_TIMEOUT))
            << "runs while tied";
    }
    EXPECT_EQ(::WaitForSingleObject(tied.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(::WaitForSingleObject(untied.hProcess, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    endChild(tied);
    endChild(untied);
}

TEST(ChildProcessTieTest, NoSuchProcessIsNotTied)
{
    platform::ChildProcessTie tie;
    EXPECT_FALSE(tie.tie(0));
    EXPECT_FALSE(tie.tie(0x100000000ll));
}

} // namespace
