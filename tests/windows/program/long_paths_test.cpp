// Server files whose paths are longer than Windows' plain 260 characters, under Wine: a backup of each
// kind holds them, the tool verifies and restores it, and retention removes an old backup that holds
// such a path. Wine itself has no such limit, so this shows the extended-length paths working end to end
// rather than the limit being lifted.

#include "WholeProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using wintest::KindCase;
using wintest::ProgramTest;
using wintest::SampleServer;

constexpr auto kBackup = 120s;
const char kDeepContent[] = "bytes at the end of a long path\r\n";

// A path below report whose full path from folder is over 300 characters.
std::filesystem::path deepRelative(const std::filesystem::path &folder)
{
    std::filesystem::path relative = L"report";
    for (wchar_t letter = L'a'; (folder / relative).wstring().size() < 300; ++letter)
        relative /= std::wstring(50, letter);
    return relative / L"deep file.txt";
}

void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class LongPaths : public ProgramTest, public testing::WithParamInterface<KindCase>
{
};

TEST_P(LongPaths, BackUpVerifyRestoreAndRetireTheBackup)
{
    std::string error;
    ASSERT_FALSE(server.fill(&error).empty()) << error;
    const std::filesystem::path deep = deepRelative(server.serverPath());
    writeFile(server.serverPath() / deep, kDeepContent);
    ASSERT_GT((server.serverPath() / deep).wstring().size(), 300u);

    // A backup past the retention days that holds the long path as well: retention after the new backup
    // removes it.
    const std::filesystem::path backups = server.root() / L"backups";
    const std::string oldName = wintest::localTime(-30 * 24h, "yyyy-MM-dd-hh-mm-ss") + ".bak";
    writeFile(backups / oldName / deep, kDeepContent);
    ASSERT_TRUE(server.writeConfig(SampleServer::configText(
        server.settingPath(L"backups"), wintest::localTime(6h, "hh:mm"), GetParam().backupType)));
    const std::string oldRecord = wintest::localTime(-72h, "yyyy-MM-dd-hh-mm-ss") + "\n";
    server.writeRecord(oldRecord);
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(wintest::waitUntil([&] { return server.record() != oldRecord; }, kBackup)) << server.log();
    std::vector<std::string> made;
    EXPECT_TRUE(wintest::waitUntil(
        [&] {
            made = wintest::backupsIn(backups);
            return made.size() == 1 && made[0] != oldName;
        },
        kBackup))
        << server.log();
    ASSERT_EQ(made.size(), 1u) << server.log();
    EXPECT_FALSE(std::filesystem::exists(backups / oldName)) << server.log();
    program.terminate();
    if (GetParam().backupType == 2) {
        EXPECT_EQ(wintest::readFile(backups / made[0] / deep), kDeepContent);
    }

    const std::wstring name(made[0].begin(), made[0].end());
    std::string output;
    EXPECT_EQ(wintest::runTool(L"verify " + name, &output), 0) << output;
    const std::filesystem::path target = server.root() / L"restored";
    ASSERT_EQ(wintest::runTool(L"restore " + name + L" --to \"" + target.wstring() + L"\"", &output), 0)
        << output;
    ASSERT_GT((target / deep).wstring().size(), 300u);
    EXPECT_EQ(wintest::readFile(target / deep), kDeepContent);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LongPaths, testing::ValuesIn(wintest::bothKinds()), wintest::kindLabel);

} // namespace
