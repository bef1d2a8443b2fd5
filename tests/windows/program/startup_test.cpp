// The cross-built program's start under Wine: one copy per machine through named kernel objects, and
// the autostart value it registers.

#include "RegTool.h"
#include "WholeProgram.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using namespace std::chrono_literals;
using wintest::ProgramProcess;
using wintest::ProgramTest;
using wintest::SampleServer;

constexpr auto kStart = 60s;

class ProgramStart : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        // A recent backup and a planned time hours away: the program only starts and waits.
        ASSERT_TRUE(server.writeConfig(
            SampleServer::configText(server.settingPath(L"backups"), wintest::localTime(6h, "hh:mm"), 2)));
        server.writeRecord(wintest::localTime(-10min, "yyyy-MM-dd-hh-mm-ss") + "\n");
    }

    // The autostart value is written once the single-instance guard is held.
    bool waitUntilRegistered()
    {
        return wintest::waitUntil([] { return !wintest::exportedRunValue().empty(); }, kStart);
    }
};

TEST_F(ProgramStart, FirstStartWritesTheQuotedPathAsAutostartValue)
{
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitUntilRegistered()) << "exit code " << program.exitCode() << "\n" << server.log();
    EXPECT_EQ(wintest::utf8(wintest::exportedRunValue()), wintest::utf8(wintest::expectedRunValue()));
    EXPECT_TRUE(program.isRunning());
}

TEST_F(ProgramStart, SecondCopyExitsAtOnceWithOneAndTheFirstRunsOn)
{
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitUntilRegistered()) << "exit code " << program.exitCode() << "\n" << server.log();

    // The guard's objects are machine-wide: every logon session meets them.
    const HANDLE section = ::OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\VarnAutoBackup");
    EXPECT_NE(section, nullptr) << "no machine-wide section: error " << ::GetLastError();
    if (section)
        ::CloseHandle(section);
    const HANDLE semaphore = ::OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Global\\VarnAutoBackupSS");
    EXPECT_NE(semaphore, nullptr) << "no machine-wide semaphore: error " << ::GetLastError();
    if (semaphore)
        ::CloseHandle(semaphore);

    ProgramProcess second;
    ASSERT_TRUE(second.start(L"--some-option value"));
    ASSERT_TRUE(second.waitForExit(20s));
    EXPECT_EQ(second.exitCode(), 1u);
    EXPECT_TRUE(program.isRunning());
}

TEST_F(ProgramStart, CopyStartedAfterTheRunningOneWasKilledRunsAndRefusesTheNext)
{
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitUntilRegistered()) << "exit code " << program.exitCode() << "\n" << server.log();
    program.terminate();
    wintest::removeRunValue();

    // The value comes back once the new copy holds the guard.
    ProgramProcess next;
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(waitUntilRegistered())
        << "the copy started after the kill was refused: exit code " << next.exitCode();
    ProgramProcess refused;
    ASSERT_TRUE(refused.start());
    ASSERT_TRUE(refused.waitForExit(20s));
    EXPECT_EQ(refused.exitCode(), 1u);
}

} // namespace
