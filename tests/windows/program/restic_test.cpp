// restic.exe of the Windows bundle under Wine, against a repository in a folder: the round trip the
// off-site repository relies on (init with a password file, backup, check reading the packs back,
// the snapshot list as JSON, restore), checked from the Linux side with diff, grep and Python's json,
// and that the repository shows nothing of the files to one without the password.

#include "WholeProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace {

using namespace std::chrono_literals;

// A text and a file name that must not be readable in the repository.
const char kClearText[] = "VARN-CLEARTEXT-PROBE: the minutes of the board, not for the off-site host";
const wchar_t kSecretName[] = L"Gehaltsliste-\u00d6ffentlich-Probe.txt";
const char kSecretNameUtf8[] = "Gehaltsliste-\xc3\x96"
                               "ffentlich-Probe.txt";
const wchar_t kTag[] = L"2026-12-18-22-00-05.bak";

// Bytes that do not compress, the same on every run: several of restic's chunks.
std::string noise(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (char &byte : bytes) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

class ResticUnderWine : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string probe;
        for (int line = 0; line < 50; ++line)
            probe += std::string(kClearText) + "\n";
        tree.writeFile(L"notes\\known.txt", probe);
        tree.writeFile(std::wstring(L"notes\\") + kSecretName, "salaries\n");
        tree.writeFile(L"data\\noise.bin", noise(3 * 1024 * 1024 + 17));
        tree.writeFile(L"data\\empty.txt", "");
        tree.writeFile(L"data\\deep\\er\\still\\deeper.txt", "at the bottom\n");
        rightPassword = work.writeFile(L"password.txt", "correct horse battery staple\n");
        wrongPassword = work.writeFile(L"wrong-password.txt", "not the one\n");
    }

    // restic.exe with the repository, a password file and a cache of this test's own.
    int restic(const std::wstring &arguments, std::string *output, const std::filesystem::path &password,
               const std::wstring &workingFolder = {}) const
    {
        const std::wstring command = L"\"" + wintest::resticUnderTest() + L"\" -r \"" +
                                     repository().wstring() + L"\" --password-file \"" + password.wstring() +
                                     L"\" --cache-dir \"" + (work.path() / L"cache").wstring() + L"\" " +
                                     arguments;
        return wintest::runProcess(command, output, workingFolder, 300s);
    }
    std::filesystem::path repository() const { return work.path() / L"repository"; }

    wintest::TempFolder tree;
    wintest::TempFolder work;
    std::filesystem::path rightPassword;
    std::filesystem::path wrongPassword;
};

TEST_F(ResticUnderWine, FolderRepositoryRoundTripKeepsEveryFileAndShowsNothingInTheClear)
{
    std::string output;
    ASSERT_EQ(restic(L"init", &output, rightPassword), 0) << output;
    // "." from the tree's own folder: the snapshot holds the tree's content at its top, as the
    // program backs up a local backup.
    ASSERT_EQ(
        restic(std::wstring(L"backup --tag ") + kTag + L" .", &output, rightPassword, tree.path().wstring()),
        0)
        << output;
    EXPECT_NE(output.find("snapshot "), std::string::npos) << output;

    // Both halves of the packs read back: every pack once.
    for (const wchar_t *subset : {L"1/2", L"2/2"}) {
        ASSERT_EQ(restic(std::wstring(L"check --read-data-subset=") + subset, &output, rightPassword), 0)
            << output;
        EXPECT_NE(output.find("no errors were found"), std::string::npos) << output;
    }

    ASSERT_EQ(restic(L"snapshots --json", &output, rightPassword), 0) << output;
    const std::filesystem::path listing = work.path() / L"snapshots.json";
    work.writeFile(L"snapshots.json", output.substr(std::min(output.find('['), output.size())));
    std::string parsed;
    ASSERT_EQ(wintest::runLinux("python3",
                                {"-c",
                                 "import json, sys\n"
                                 "snapshots = json.load(open(sys.argv[1]))\n"
                                 "print(len(snapshots), snapshots[0]['tags'], len(snapshots[0]['id']))\n",
                                 wintest::unixPath(listing)},
                                &parsed),
              0)
        << parsed << output;
    EXPECT_EQ(parsed, "1 ['" + wintest::utf8(kTag) + "'] 64\n") << output;

    const std::filesystem::path restored = work.path() / L"restored";
    ASSERT_EQ(restic(L"restore latest --target \"" + restored.wstring() + L"\"", &output, rightPassword), 0)
        << output;
    EXPECT_EQ(wintest::runLinux("diff", {"-r", wintest::unixPath(tree.path()), wintest::unixPath(restored)},
                                &output),
              0)
        << output;

    // grep finds the probes in the tree (so it can find them at all), and nowhere in the repository.
    const std::vector<std::string> probes = {"-e", kClearText, "-e", kSecretNameUtf8};
    std::vector<std::string> arguments = {"-r", "-l", "-a", "-F"};
    arguments.insert(arguments.end(), probes.begin(), probes.end());
    arguments.push_back(wintest::unixPath(tree.path()));
    ASSERT_EQ(wintest::runLinux("grep", arguments, &output), 0) << output;
    arguments.back() = wintest::unixPath(repository());
    EXPECT_EQ(wintest::runLinux("grep", arguments, &output), 1) << "readable in the repository: " << output;

    // Without the right password the repository opens for no one.
    EXPECT_NE(restic(L"snapshots --json", &output, wrongPassword), 0) << output;
    EXPECT_EQ(output.find(wintest::utf8(kTag)), std::string::npos) << output;
    EXPECT_NE(output.find("wrong password"), std::string::npos) << output;
}

} // namespace
