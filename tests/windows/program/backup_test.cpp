// The cross-built program's backups under Wine, checked from the Linux side: the backup after start of
// each kind, none while the web-container service is stopped, and the message box of a backup folder
// that cannot be used, found and photographed on the X display.

#include "WholeProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
using wintest::KindCase;
using wintest::ProgramTest;
using wintest::SampleServer;

constexpr auto kBackup = 90s;
constexpr auto kBoxDrawn = 30s;
const char kFolderUnusableText[] = "The backup folder could not be created. Please select again.";

std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> result = wintest::textLines(text);
    std::sort(result.begin(), result.end());
    return result;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// A server whose last backup is three days old: the program backs up right after it starts.
class ProgramBackup : public ProgramTest
{
protected:
    void prepare(const std::string &backupPath, int backupType)
    {
        std::string error;
        files = server.fill(&error);
        ASSERT_FALSE(files.empty()) << error;
        ASSERT_TRUE(server.writeConfig(
            SampleServer::configText(backupPath, wintest::localTime(6h, "hh:mm"), backupType)));
        oldRecord = wintest::localTime(-72h, "yyyy-MM-dd-hh-mm-ss") + "\n";
        server.writeRecord(oldRecord);
    }

    std::vector<std::string> files;
    std::string oldRecord;
};

class BackupAfterStart : public ProgramBackup, public testing::WithParamInterface<KindCase>
{
};

TEST_P(BackupAfterStart, LandsWholeAndIsRecorded)
{
    const bool folderKind = GetParam().backupType == 2;
    const std::filesystem::path backups = server.root() / L"backups";
    ASSERT_NO_FATAL_FAILURE(prepare(server.settingPath(L"backups"), GetParam().backupType));
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());

    // The record gains its line once the backup is whole.
    ASSERT_TRUE(wintest::waitUntil([&] { return server.record() != oldRecord; }, kBackup)) << server.log();
    const std::vector<std::string> made = wintest::backupsIn(backups);
    ASSERT_EQ(made.size(), 1u) << server.log();
    const std::string today = wintest::localTime(0s, "yyyy-MM-dd-");
    EXPECT_EQ(made[0].rfind(today, 0), 0u) << made[0];
    EXPECT_EQ(server.record().substr(oldRecord.size(), today.size()), today);
    // The success is logged once the record line is flushed, a moment after it shows in the record.
    EXPECT_TRUE(
        wintest::waitUntil([&] { return server.log().find("backup success") != std::string::npos; }, kBackup))
        << server.log();
    const std::string log = server.log();
    EXPECT_NE(log.find("Start backup after power on"), std::string::npos) << log;

    const std::filesystem::path backup = backups / made[0];
    const std::string unixBackup = wintest::unixPath(backup);
    std::string output;
    if (folderKind) {
        // The server's files, the manifest of their content hashes and the summary that a folder backup
        // carries.
        std::vector<std::string> expected = files;
        expected.insert(expected.begin(), {".varn-manifest", ".varn-summary"});
        EXPECT_EQ(joined(wintest::filesBelow(backup)), joined(expected));
        ASSERT_EQ(wintest::runLinux("sqlite3",
                                    {unixBackup + "/VarnServerDB.db", "SELECT ProjectGUID FROM Project"},
                                    &output),
                  0)
            << output;
        EXPECT_EQ(output, SampleServer::listedGuid() + "\n");
        return;
    }
    EXPECT_EQ(wintest::runLinux("unzip", {"-tq", unixBackup}, &output), 0) << output;
    ASSERT_EQ(wintest::runLinux("unzip", {"-Z1", unixBackup}, &output), 0) << output;
    // Every item but the files of the project that the database no longer lists.
    std::vector<std::string> expected;
    for (const std::string &file : files)
        if (file.find(SampleServer::unlistedGuid()) == std::string::npos)
            expected.push_back(file);
    EXPECT_EQ(joined(sortedLines(output)), joined(expected));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupAfterStart, testing::ValuesIn(wintest::bothKinds()),
                         wintest::kindLabel);

TEST_F(ProgramBackup, NoneWhileTheWebServiceIsStopped)
{
    const std::filesystem::path backups = server.root() / L"backups";
    ASSERT_NO_FATAL_FAILURE(prepare(server.settingPath(L"backups"), 2));
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(wintest::waitUntil(
        [&] { return server.log().find("Start backup after power on") != std::string::npos; }, kBackup))
        << server.log();
    // A deliberate pause, not a wait: a backup of this server takes moments, as the cases above show, and
    // none may appear in them.
    std::this_thread::sleep_for(10s);
    EXPECT_TRUE(wintest::backupsIn(backups).empty());
    EXPECT_FALSE(std::filesystem::exists(backups));
    EXPECT_EQ(server.record(), oldRecord);
    EXPECT_EQ(server.log().find("backupResult"), std::string::npos) << server.log();
    EXPECT_TRUE(program.isRunning());
}

TEST_F(ProgramBackup, UnusableBackupFolderShowsTheMessageBox)
{
    char display[256] = {};
    ASSERT_GT(::GetEnvironmentVariableA("DISPLAY", display, sizeof display), 0u)
        << "the box needs an X display: scripts/test-windows starts one";
    // A backup folder below a plain file can neither be made nor written.
    {
        const std::filesystem::path blocker = server.root() / L"not-a-folder";
        std::FILE *file = _wfopen(blocker.c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    ASSERT_NO_FATAL_FAILURE(prepare(server.settingPath(L"not-a-folder/backups"), 1));
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());

    std::vector<std::string> windows;
    ASSERT_TRUE(wintest::waitUntil(
        [&] {
            windows = wintest::windowsTitled(kFolderUnusableText);
            return !windows.empty();
        },
        kBackup))
        << server.log();
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_NE(server.log().find(kFolderUnusableText), std::string::npos) << server.log();
    // The log says what failed, as the box does below its title.
    EXPECT_NE(server.log().find("not-a-folder above it is not a folder"), std::string::npos) << server.log();
    EXPECT_EQ(server.record(), oldRecord);

    std::filesystem::path picture = server.root() / L"box.png";
    wchar_t keep[1024] = {};
    if (::GetEnvironmentVariableW(L"VARN_KEEP_SCREENSHOTS", keep, 1024) > 0)
        picture = std::filesystem::path(L"Z:" + std::wstring(keep)) / L"windows-unusable-backup-folder.png";
    // More than one colour: the box drew its text and button.
    EXPECT_GT(wintest::photographOnceDrawn(windows[0], picture, kBoxDrawn), 1);
    EXPECT_TRUE(program.isRunning());
}

} // namespace
