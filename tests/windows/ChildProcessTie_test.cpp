// The tie that keeps a driven program (pg_basebackup.exe) from outliving this one, against Wine's real
// job objects: a tied child goes when the tie does, and so does a process that child started; an untied
// one stays.
#include "ChildProcessTie.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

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

// The id of a cmd.exe that the process parent started, 0 while there is none.
DWORD cmdStartedBy(DWORD parent)
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && ::lstrcmpiW(entry.szExeFile, L"cmd.exe") == 0)
            found = entry.th32ProcessID;
    }
    ::CloseHandle(snapshot);
    return found;
}

// A tied cmd.exe starts another cmd.exe, which waits for input on a pipe that this test keeps open: that
// grandchild is in the job too and goes with the tie, although only its parent was tied.
TEST(ChildProcessTieTest, WhatATiedChildStartsGoesWithTheTieToo)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE input = nullptr;
    HANDLE held = nullptr;
    ASSERT_TRUE(::CreatePipe(&input, &held, &inherited, 0));
    ::SetHandleInformation(held, HANDLE_FLAG_INHERIT, 0);
    HANDLE output = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    wchar_t commandLine[] = L"cmd.exe /c cmd.exe /k";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &child));
    HANDLE grandchild = nullptr;
    {
        platform::ChildProcessTie tie;
        ASSERT_TRUE(tie.tie(child.dwProcessId));
        ::ResumeThread(child.hThread);
        DWORD grandchildId = 0;
        ASSERT_TRUE(
            wintest::waitUntil([&] { return (grandchildId = cmdStartedBy(child.dwProcessId)) != 0; }));
        grandchild = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchildId);
        ASSERT_TRUE(grandchild);
        EXPECT_EQ(::WaitForSingleObject(grandchild, 200), static_cast<DWORD>(WAIT_TIMEOUT))
            << "runs while tied";
    }
    EXPECT_EQ(::WaitForSingleObject(grandchild, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(::WaitForSingleObject(child.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    ::TerminateProcess(grandchild, 1);
    ::CloseHandle(grandchild);
    endChild(child);
    for (HANDLE handle : {input, held, output})
        ::CloseHandle(handle);
}

TEST(ChildProcessTieTest, NoSuchProcessIsNotTied)
{
    platform::ChildProcessTie tie;
    EXPECT_FALSE(tie.tie(0));
    EXPECT_FALSE(tie.tie(0x100000000ll));
}

} // namespace
