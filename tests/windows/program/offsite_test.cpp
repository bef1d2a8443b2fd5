// The cross-built program's off-site copy under Wine onto a folder target, checked from the Linux side:
// two folder backups copied whole, the second's unchanged files hard links to the first copy's, and the
// tool's list and status reading the target and the program's record of it.

#include "WholeProgram.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using wintest::ProgramTest;
using wintest::SampleServer;

constexpr auto kCopy = 120s;

TEST_F(ProgramTest, OffsiteFolderTargetGetsEachSuccessVerified)
{
    std::string error;
    ASSERT_FALSE(server.fill(&error).empty()) << error;
    const std::filesystem::path backups = server.root() / L"backups";
    const std::filesystem::path offsite = server.root() / L"offsite";
    std::filesystem::create_directories(offsite);
    // Backed up after the start (the last success is three days old), and once more in the planned minute.
    const std::string planned = wintest::localTime(90s, "hh:mm");
    std::string config = SampleServer::configText(server.settingPath(L"backups"), planned, 2);
    const std::string section = "[BackUpParameters]\r\n";
    config.insert(config.find(section) + section.size(),
                  "offsitepath=" + server.settingPath(L"offsite") + "\r\n");
    ASSERT_TRUE(server.writeConfig(config));
    server.writeRecord(wintest::localTime(-72h, "yyyy-MM-dd-hh-mm-ss") + "\n");
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(wintest::waitUntil([&] { return wintest::occurrences(server.log(), "is up to date") >= 2; },
                                   kCopy + 60s))
        << server.log();
    const std::vector<std::string> local = wintest::backupsIn(backups);
    ASSERT_EQ(local.size(), 2u) << server.log();
    EXPECT_EQ(wintest::backupsIn(offsite), local);
    std::string output;
    for (const std::string &name : local) {
        const std::string copy = wintest::unixPath(offsite / name);
        EXPECT_EQ(wintest::runLinux("diff", {"-r", wintest::unixPath(backups / name), copy}, &output), 0)
            << output;
    }
    // The report did not change between the two backups: one file with two names on the target.
    const std::string unixFirst = wintest::unixPath(offsite / local[0]);
    const std::string unixSecond = wintest::unixPath(offsite / local[1]);
    std::string firstIds;
    std::string secondIds;
    ASSERT_EQ(wintest::runLinux(
                  "sh",
                  {"-c", "cd '" + unixFirst + "/ocr' && find . -type f -exec stat -c '%n %i %h' {} + | sort"},
                  &firstIds),
              0);
    ASSERT_EQ(wintest::runLinux("sh",
                                {"-c", "cd '" + unixSecond +
                                           "/ocr' && find . -type f -exec stat -c '%n %i %h' {} + | sort"},
                                &secondIds),
              0);
    EXPECT_FALSE(firstIds.empty());
    EXPECT_EQ(firstIds, secondIds) << "the second copy's unchanged files are the first copy's";
    EXPECT_NE(firstIds.find(" 2\n"), std::string::npos) << firstIds;

    EXPECT_EQ(wintest::runTool(L"list", &output), 0) << output;
    EXPECT_EQ(wintest::occurrences(output, "  off-site"), 2u) << output;
    EXPECT_EQ(wintest::runTool(L"status", &output), 0) << output;
    EXPECT_NE(output.find("0 day(s) behind"), std::string::npos) << output;
}

} // namespace
