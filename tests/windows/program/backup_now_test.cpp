// A backup now (VarnBackupTool.exe backup) under Wine: asked of the running program over its named pipe,
// and made by the tool itself while no program runs; each backup checked from the Linux side.

#include "WholeProgram.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using wintest::ProgramTest;
using wintest::SampleServer;

constexpr auto kProgramReady = 60s;

// A server backed up this morning, its planned backup hours away: nothing happens unless asked for.
class BackupNow : public ProgramTest
{
protected:
    void prepare()
    {
        std::string error;
        ASSERT_FALSE(server.fill(&error).empty()) << error;
        ASSERT_TRUE(server.writeConfig(
            SampleServer::configText(server.settingPath(L"backups"), wintest::localTime(6h, "hh:mm"), 2)));
        oldRecord = wintest::localTime(-1h, "yyyy-MM-dd-hh-mm-ss") + "\n";
        server.writeRecord(oldRecord);
        ASSERT_TRUE(webService.start()) << webService.error();
    }
    // The name the tool printed, once the backup is there and recorded.
    std::string madeBackup(const std::string &output)
    {
        const std::vector<std::string> lines = wintest::textLines(output);
        const std::vector<std::string> made = wintest::backupsIn(server.root() / L"backups");
        EXPECT_EQ(made.size(), 1u) << output;
        if (made.empty() || lines.empty())
            return std::string();
        std::string printed = lines.back();
        if (!printed.empty() && printed.back() == '\r') // a Windows console program's line end
            printed.pop_back();
        EXPECT_EQ(printed, made[0]) << output;
        EXPECT_EQ(wintest::textLines(server.record()).size(), 2u) << server.record();
        return made[0];
    }

    std::string oldRecord;
};

TEST_F(BackupNow, TheRunningProgramMakesTheArchiveAskedFor)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(wintest::waitUntil(
        [&] { return server.log().find("Backups can be asked for now on") != std::string::npos; },
        kProgramReady))
        << server.log();

    std::string output;
    ASSERT_EQ(wintest::runTool(L"backup --kind archive", &output), 0) << output << server.log();
    const std::string name = madeBackup(output);
    ASSERT_FALSE(name.empty());
    EXPECT_NE(server.log().find("A backup was asked for now (archive)"), std::string::npos) << server.log();
    EXPECT_EQ(
        wintest::runLinux("unzip", {"-tq", wintest::unixPath(server.root() / L"backups" / name)}, &output), 0)
        << output;
    EXPECT_TRUE(program.isRunning());
}

TEST_F(BackupNow, TheToolMakesItWhileNoProgramRuns)
{
    ASSERT_NO_FATAL_FAILURE(prepare());

    std::string output;
    ASSERT_EQ(wintest::runTool(L"backup", &output), 0) << output;
    const std::string name = madeBackup(output);
    ASSERT_FALSE(name.empty());
    // The configured kind, a folder: the project database in it reads with Linux's sqlite3.
    const std::string database = wintest::unixPath(server.root() / L"backups" / name / L"VarnServerDB.db");
    ASSERT_EQ(wintest::runLinux("sqlite3", {database, "SELECT ProjectGUID FROM Project"}, &output), 0)
        << output;
    EXPECT_EQ(output, SampleServer::listedGuid() + "\n");
}

} // namespace
