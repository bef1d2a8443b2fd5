// The way the cross-built program makes its backups under Wine, which has no Volume Shadow Copy: with
// snapshots on auto it asks, is told the service is not available, copies the live folders and says why
// once; set off, it says so instead, and never asks. Two backups in one run (the one after start and the
// planned one) show that the reason is said once while each backup names its way.

#include "WholeProgram.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using wintest::ProgramTest;
using wintest::SampleServer;

// The planned backup comes at the next planned minute, 30 to 90 seconds after the start.
constexpr auto kTwoBackups = 240s;

struct SettingCase
{
    const char *label;
    const char *line;   // the snapshot line of serverconfig.ini; "" for none
    const char *reason; // the reason said once
};

void PrintTo(const SettingCase &c, std::ostream *out)
{
    *out << c.label;
}

class SnapshotUnderWine : public ProgramTest, public testing::WithParamInterface<SettingCase>
{
};

TEST_P(SnapshotUnderWine, BacksUpFromTheLiveFoldersAndSaysWhyOnce)
{
    std::string error;
    ASSERT_FALSE(server.fill(&error).empty()) << error;
    std::string config =
        SampleServer::configText(server.settingPath(L"backups"), wintest::localTime(90s, "hh:mm"), 2);
    const std::string section = "[BackUpParameters]\r\n";
    config.insert(section.size(), GetParam().line);
    ASSERT_TRUE(server.writeConfig(config));
    const std::string oldRecord = wintest::localTime(-72h, "yyyy-MM-dd-hh-mm-ss") + "\n";
    server.writeRecord(oldRecord);
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());

    // Two lines more in the record: the backup after start and the planned one, both whole.
    ASSERT_TRUE(
        wintest::waitUntil([&] { return wintest::textLines(server.record()).size() == 3; }, kTwoBackups))
        << server.record() << server.log();
    EXPECT_EQ(wintest::backupsIn(server.root() / L"backups").size(), 2u);
    ASSERT_TRUE(
        wintest::waitUntil([&] { return wintest::occurrences(server.log(), "backupResult:1") == 2; }, 30s))
        << server.log();

    const std::string log = server.log();
    EXPECT_EQ(wintest::occurrences(log, "is made from the live folders"), 2u) << log;
    EXPECT_EQ(wintest::occurrences(log, "from a snapshot"), 0u) << log;
    EXPECT_EQ(wintest::occurrences(log, GetParam().reason), 1u) << log;
    EXPECT_EQ(wintest::occurrences(log, "backups are made from the live folders"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SnapshotUnderWine,
    testing::Values(SettingCase{"Auto", "", "No snapshot: Volume Shadow Copy is not available here ("},
                    SettingCase{"Off", "snapshot=off\r\n", "Snapshots are off (BackUpParameters/snapshot)"}),
    [](const testing::TestParamInfo<SettingCase> &info) { return info.param.label; });

} // namespace
