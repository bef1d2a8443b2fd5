// The cross-built program under Wine reloads serverconfig.ini when the server's settings tool saves
// it, written in place or moved over the old file, and backs up by the new plan in its minute (the
// real clock: the plan is set for the coming minute).

#include "WholeProgram.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using wintest::ProgramTest;
using wintest::SampleServer;

const char kNoticed[] = "Modified: serverconfig.ini";

std::size_t timesNoticed(const SampleServer &server)
{
    const std::string log = server.log();
    std::size_t count = 0;
    for (std::size_t at = log.find(kNoticed); at != std::string::npos; at = log.find(kNoticed, at + 1))
        ++count;
    return count;
}

// Saves the settings unchanged until the program notices a save: its watcher reads from then on, and a
// save is no longer lost before the watcher's first read.
bool saveUntilNoticed(const SampleServer &server, const std::string &text)
{
    return wintest::waitUntil(
        [&] {
            return server.writeConfig(text) &&
                   wintest::waitUntil([&] { return timesNoticed(server) > 0; }, 1s);
        },
        60s);
}

struct SaveCase
{
    const char *label;
    bool byRename; // MoveFileExW of a new file over serverconfig.ini
};

void PrintTo(const SaveCase &c, std::ostream *out)
{
    *out << c.label;
}

class ConfigReload : public ProgramTest, public testing::WithParamInterface<SaveCase>
{
};

TEST_P(ConfigReload, SavedPlanIsUsedInItsMinute)
{
    std::string error;
    ASSERT_FALSE(server.fill(&error).empty()) << error;
    const std::filesystem::path firstFolder = server.root() / L"backups-first";
    const std::filesystem::path newFolder = server.root() / L"backups-new";
    const std::string first =
        SampleServer::configText(server.settingPath(L"backups-first"), wintest::localTime(6h, "hh:mm"), 2);
    ASSERT_TRUE(server.writeConfig(first));
    // A recent backup: nothing happens at start.
    const std::string record = wintest::localTime(-10min, "yyyy-MM-dd-hh-mm-ss") + "\n";
    server.writeRecord(record);
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(saveUntilNoticed(server, first)) << server.log();
    const std::size_t noticedBefore = timesNoticed(server);

    // The coming minute, with time left to notice the change before it begins.
    const auto lead = std::stoi(wintest::localTime(0s, "ss")) < 40 ? 60s : 120s;
    const std::string planned = wintest::localTime(lead, "yyyy-MM-dd-hh-mm");
    const std::string text =
        SampleServer::configText(server.settingPath(L"backups-new"), wintest::localTime(lead, "hh:mm"), 2);
    // The program may still be reading the file after the last unchanged save: this save waits its turn.
    ASSERT_TRUE(wintest::waitUntil(
        [&] { return GetParam().byRename ? server.replaceConfig(text) : server.writeConfig(text); }, 10s));

    ASSERT_TRUE(wintest::waitUntil([&] { return timesNoticed(server) > noticedBefore; }, 20s))
        << server.log();
    ASSERT_TRUE(wintest::waitUntil([&] { return server.record() != record; }, lead + 90s)) << server.log();
    const std::vector<std::string> made = wintest::backupsIn(newFolder);
    ASSERT_EQ(made.size(), 1u) << server.log();
    EXPECT_EQ(made[0].rfind(planned + "-", 0), 0u) << made[0] << " planned " << planned;
    EXPECT_EQ(server.record().substr(record.size(), planned.size()), planned);
    EXPECT_FALSE(std::filesystem::exists(firstFolder));
    EXPECT_NE(server.log().find("plan backup"), std::string::npos) << server.log();
}

INSTANTIATE_TEST_SUITE_P(Saves, ConfigReload,
                         testing::Values(SaveCase{"InPlace", false}, SaveCase{"MovedOver", true}),
                         [](const testing::TestParamInfo<SaveCase> &info) { return info.param.label; });

} // namespace
