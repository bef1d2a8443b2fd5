// Archives whose entries Windows cannot hold as named (device names, a trailing dot or space, characters
// Windows refuses): verify and restore of the cross-built tool under Wine refuse them, name the entry and
// write nothing. The archives are made by Python's zipfile on the Linux side, as any other zip tool would.

#include "WholeProgram.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using wintest::ProgramTest;

// Python's zipfile: the server's database, one ordinary file and the entry under test, all below items.
const char kMakeArchive[] = "import sys, zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                            "    z.write(sys.argv[2], 'VarnServerDB.db')\n"
                            "    z.writestr('report/fine.txt', 'fine')\n"
                            "    z.writestr(sys.argv[3], 'hostile')\n";

struct NameCase
{
    const char *label;
    const char *entry;
    bool refused;
};

void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.label;
}

class ArchiveEntryName : public ProgramTest, public testing::WithParamInterface<NameCase>
{
};

TEST_P(ArchiveEntryName, VerifyAndRestoreRefuseWhatWindowsCannotHold)
{
    std::string error;
    ASSERT_FALSE(server.fill(&error).empty()) << error;
    const std::filesystem::path archive = server.root() / L"2026-01-01-00-00-00.bak";
    const std::string entry = GetParam().entry;
    std::string output;
    ASSERT_EQ(wintest::runLinux("python3",
                                {"-c", kMakeArchive, wintest::unixPath(archive),
                                 wintest::unixPath(server.serverPath() / L"VarnServerDB.db"), entry},
                                &output),
              0)
        << output;

    const int verified = wintest::runTool(L"verify \"" + archive.wstring() + L"\"", &output);
    const std::filesystem::path target = server.root() / L"restored";
    std::string restoreOutput;
    const int restored = wintest::runTool(
        L"restore \"" + archive.wstring() + L"\" --to \"" + target.wstring() + L"\"", &restoreOutput);
    if (!GetParam().refused) {
        // The same archive with an ordinary name: what the other cases refuse is the name alone.
        EXPECT_EQ(verified, 0) << output;
        EXPECT_EQ(restored, 0) << restoreOutput;
        EXPECT_TRUE(
            std::filesystem::is_regular_file(target / L"report" / std::filesystem::u8path(entry.substr(7))));
        return;
    }
    EXPECT_EQ(verified, 1) << output;
    EXPECT_NE(output.find(entry), std::string::npos) << output;
    EXPECT_EQ(restored, 1) << restoreOutput;
    EXPECT_NE(restoreOutput.find(entry), std::string::npos) << restoreOutput;
    std::error_code ignored;
    EXPECT_TRUE(!std::filesystem::exists(target) || std::filesystem::is_empty(target, ignored))
        << wintest::utf8(target.wstring()) << " holds something";
}

INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveEntryName,
    testing::Values(
        NameCase{"Ordinary", "report/plain name.txt", false}, NameCase{"Device", "report/CON", true},
        NameCase{"DeviceWithExtension", "report/nul.txt", true},
        NameCase{"SerialPortAnyCase", "report/Com1.log", true}, NameCase{"PrinterPort", "report/LPT9", true},
        NameCase{"DeviceAsFolder", "report/aux/inside.txt", true},
        NameCase{"TrailingDot", "report/dot.", true}, NameCase{"TrailingSpace", "report/space ", true},
        NameCase{"LessThan", "report/a<b", true}, NameCase{"GreaterThan", "report/a>b", true},
        NameCase{"Colon", "report/a:b", true}, NameCase{"Quote", "report/a\"b", true},
        NameCase{"Pipe", "report/a|b", true}, NameCase{"Question", "report/what?", true},
        NameCase{"Star", "report/star*", true}),
    [](const testing::TestParamInfo<NameCase> &info) { return info.param.label; });

} // namespace
