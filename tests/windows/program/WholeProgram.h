#pragma once
// Helpers of the whole-program tests under Wine: the cross-built VarnServerAutoBackup.exe as a child
// process, a sample server that the registry points at, the real clock, and Linux's own tools (unzip,
// sqlite3, xdotool, xwd) as independent readers of what the program left behind.

#include "TestService.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace wintest {

// The program under test: its Windows path in the build folder.
std::wstring programUnderTest();

// VarnBackupTool.exe of the same build: its Windows path.
std::wstring toolUnderTest();
// restic.exe beside the programs in the same build folder, as the Windows bundle carries it: its Windows
// path.
std::wstring resticUnderTest();
// Runs VarnBackupTool.exe of the same build with the arguments and waits for it (bounded); its exit
// code, and its standard output and error in *output.
int runTool(const std::wstring &arguments, std::string *output);

// The two kinds of backup, for tests that run once with each: BackupType 1 (zip) and 2 (folder).
struct KindCase
{
    const char *label;
    int backupType;
};
void PrintTo(const KindCase &c, std::ostream *out);
// Both kinds (testing::ValuesIn), and the names of their cases.
std::vector<KindCase> bothKinds();
std::string kindLabel(const testing::TestParamInfo<KindCase> &info);

// A file's whole content; empty when it cannot be read.
std::string readFile(const std::filesystem::path &file);

// Where Wine keeps a Windows path on the Linux side (wine_get_unix_file_name); empty when it cannot say.
std::string unixPath(const std::filesystem::path &path);

// Runs a Linux program (found in /usr/bin) with the arguments and waits for it (bounded); its exit code
// (-1 when it did not end in time), and its standard output and error in *output.
int runLinux(const std::string &program, const std::vector<std::string> &arguments,
             std::string *output = nullptr);
// The non-empty lines of text.
std::vector<std::string> textLines(const std::string &text);
// How often part occurs in text (not overlapping).
std::size_t occurrences(const std::string &text, const std::string &part);

// The local time offset seconds from now, in a QDateTime format of digits: "yyyy-MM-dd-hh-mm-ss".
std::string localTime(std::chrono::seconds offset, const std::string &format);

// The program as a child process; terminated when the object goes, unless it has ended by then.
class ProgramProcess
{
public:
    ProgramProcess() = default;
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess &) = delete;
    ProgramProcess &operator=(const ProgramProcess &) = delete;

    bool start(const std::wstring &arguments = std::wstring());
    bool isRunning() const;
    // True when it ended within timeout.
    bool waitForExit(std::chrono::milliseconds timeout);
    // The exit code once it has ended; STILL_ACTIVE while it runs.
    unsigned long exitCode() const;
    void terminate();

private:
    platform::win::ScopedHandle process;
};

// A server installation for one test: a common documents folder with the server data folder below it
// (and its Log folder), named in the registry value "Common Documents" by reg.exe.
class SampleServer
{
public:
    SampleServer();

    const std::filesystem::path &root() const { return folder.path(); }
    std::filesystem::path serverPath() const;
    // An absolute path below the test's folder, written with "/" as the server's settings tool does.
    std::string settingPath(const std::wstring &relative) const;
    bool registered() const { return isRegistered; }

    // serverconfig.ini's text for a plan: backup folder, time ("hh:mm") and type (2: folder, else zip).
    static std::string configText(const std::string &backupPath, const std::string &backupTime,
                                  int backupType);
    // Writes serverconfig.ini in place (the file keeps its identity). False when it could not: the
    // program may be reading it right then.
    bool writeConfig(const std::string &text) const;
    // Writes the text to a new file and moves it over serverconfig.ini with MoveFileExW.
    bool replaceConfig(const std::string &text) const;
    void writeRecord(const std::string &lines) const; // backupInfo.log
    std::string record() const;

    // The sample data: project files (one project not listed in the database), ocr, report with a
    // non-ASCII name, etender, pgsql, and VarnServerDB.db made by Linux's sqlite3. Every file, relative
    // to the server data folder with "/"; empty when the database could not be made (*error says why).
    std::vector<std::string> fill(std::string *error);
    static std::string listedGuid() { return "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"; }
    static std::string unlistedGuid() { return "{9A2C3D4E-0000-4A5B-8C6D-7E8F90A1B2C3}"; }

    // Everything the program wrote to its log files.
    std::string log() const;

private:
    TempFolder folder;
    bool isRegistered = false;
};

// The names of the backups (*.bak) in folder, sorted.
std::vector<std::string> backupsIn(const std::filesystem::path &folder);
// Every file below folder, relative with "/", sorted, as Linux's find lists them.
std::vector<std::string> filesBelow(const std::filesystem::path &folder);

// The visible windows on the X display ($DISPLAY) whose title is exactly title (xdotool).
std::vector<std::string> windowsTitled(const std::string &title);
// Photographs the window into a PNG file (xwd, ImageMagick) and counts its colours; 0 on failure.
int photographWindow(const std::string &windowId, const std::filesystem::path &png);
// A window is mapped, and so found, before it has painted: photographs it again until the picture has
// more than one colour or timeout passes. The colour count of the last picture.
int photographOnceDrawn(const std::string &windowId, const std::filesystem::path &png,
                        std::chrono::milliseconds timeout);

// The autostart value of the program under test as reg.exe exports it; empty when absent.
std::wstring exportedRunValue();
void removeRunValue();
// That value as the program writes it: its quoted path with backslashes, escaped as a .reg file holds it.
std::wstring expectedRunValue();

// One test of the whole program: a sample server named in the registry, the web-container service
// VarnTomcat made (not started) for it, no autostart value yet, and the program, ended first.
class ProgramTest : public testing::Test
{
protected:
    void SetUp() override;

    SampleServer server;
    TestService webService{L"VarnTomcat"};
    ProgramProcess program;
};

} // namespace wintest
