/*
 * Builds a throwaway server installation below a temporary folder, points the registry at it, runs
 * the program as a child process and reads back what it left. Linux tools do the independent
 * reading: runLinux starts them through a shell script and collects exit code and output from
 * files, and filesBelow, windowsTitled, photographWindow and SampleServer::fill build on it. Paths
 * cross from Windows to Linux through unixPath, and text from UTF-8 to UTF-16 through wide.
 * ProgramTest::SetUp expects the registry value and the service to be in place already, as the
 * fixture's members are constructed before it runs.
 */
#include "WholeProgram.h"

#include "RegTool.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace wintest {

namespace {

const wchar_t kShellFoldersKey[] =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The common documents folder: a space and a non-ASCII letter travel through the registry, Qt's paths,
// the watcher and the log file's name.
const wchar_t kDocumentsFolder[] = L"Public \u00d6ffentlich";
const wchar_t kServerBelowDocuments[] = L"Lumarik\\Varn SC\\Server";
const wchar_t kRunKey[] = L"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kProgramName[] = L"VarnServerAutoBackup";

// Converts UTF-8 to UTF-16 in two calls: the first asks for the length, the second fills the
// string. The byte count is passed explicitly, so no terminator is counted into the result. Empty
// text returns early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(length, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// Replacing before the conversion cannot damage a non-ASCII name: in UTF-8 the byte of "/" never
// occurs inside a longer character.
std::wstring backslashed(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return wide(relative);
}

std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// 'text' for sh, with its single quotes closed, escaped and reopened.
std::string shellQuoted(const std::string &text)
{
    std::string result = "'";
    for (const char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

// The search resumes behind the inserted value, so a value that contains the token is not replaced
// again. The token must not be empty: find would match at once wherever it resumes, and the loop
// would not end.
void replaceAll(std::string &text, const std::string &token, const std::string &value)
{
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

} // namespace

// Splits at "\n" only. A Windows program's line keeps its "\r", which callers have to strip, and a
// line holding nothing but "\r" counts as non-empty.
std::vector<std::string> textLines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            result.push_back(line);
    return result;
}

// Counts from left to right and skips past each match, so "aa" occurs twice in "aaaa", not three
// times. An empty part would match forever at the same place; callers must pass at least one
// character.
std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::wstring programUnderTest()
{
    // The build folder's Linux path, seen through Wine's drive Z:.
    return L"Z:" + backslashed(VARN_PROGRAM_UNIX_PATH);
}

void PrintTo(const KindCase &c, std::ostream *out)
{
    *out << c.label;
}

std::vector<KindCase> bothKinds()
{
    return {KindCase{"Zip", 1}, KindCase{"Folder", 2}};
}

std::string kindLabel(const testing::TestParamInfo<KindCase> &info)
{
    return info.param.label;
}

std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::wstring toolUnderTest()
{
    return L"Z:" + backslashed(VARN_TOOL_UNIX_PATH);
}

std::wstring resticUnderTest()
{
    return L"Z:" + backslashed(VARN_RESTIC_UNIX_PATH);
}

int runTool(const std::wstring &arguments, std::string *output)
{
    return runProcess(L"\"" + toolUnderTest() + L"\" " + arguments, output, {}, std::chrono::seconds(120));
}

// The function is an extension of Wine's kernel32.dll, so it is looked up at run time. Where the
// export is absent the result is empty rather than a failure to load.
std::string unixPath(const std::filesystem::path &path)
{
    using UnixFileName = char *(__cdecl *)(const wchar_t *);
    const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void *>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName)
        return std::string();
    char *name = unixFileName(path.wstring().c_str());
    if (!name)
        return std::string();
    // The returned name is a block on the process heap that the caller has to free, so it is
    // copied before HeapFree.
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

int runLinux(const std::string &program, const std::vector<std::string> &arguments, std::string *output)
{
    // Wine starts a Linux program and returns at once, with neither its exit code nor its output: a
    // small shell script leaves both in files, the exit code last and by a rename, so that its
    // appearance says the program has ended.
    static int calls = 0;
    // The counter gives successive calls in this process different file names, so a leftover .rc
    // file of one call cannot be taken for the end of another.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / (uniqueName(L"varnlinux-") + std::to_wstring(++calls));
    const std::filesystem::path script = base.wstring() + L".sh";
    const std::filesystem::path out = base.wstring() + L".out";
    const std::filesystem::path code = base.wstring() + L".rc";
    const std::string unixBase = unixPath(base);
    std::string command = shellQuoted("/usr/bin/" + program);
    for (const std::string &argument : arguments)
        command += " " + shellQuoted(argument);
    // For a base /t/x this appends >'/t/x.out' 2>&1; echo $? >'/t/x.rc.tmp' && mv '/t/x.rc.tmp'
    // '/t/x.rc'. Without the rename, the waiting side could find the .rc file while it is still
    // empty and read it as exit code 0.
    command += " >" + shellQuoted(unixBase + ".out") + " 2>&1; echo $? >" +
               shellQuoted(unixBase + ".rc.tmp") + " && mv " + shellQuoted(unixBase + ".rc.tmp") + " " +
               shellQuoted(unixBase + ".rc") + "\n";
    {
        // The inner scope closes the stream, so the script is completely on disk before sh is
        // started on it.
        std::ofstream file(script, std::ios::binary);
        file << command;
    }
    runProcess(L"Z:\\bin\\sh \"" + wide(unixPath(script)) + L"\"");
    const bool ended = waitUntil([&] { return std::filesystem::exists(code); }, std::chrono::seconds(60));
    if (output)
        *output = readFile(out);
    // The file holds a number and a newline, such as "1\n"; atoi stops at the newline. After a
    // timeout the output read above may be only part of what the program will write.
    const int exitCode = ended ? std::atoi(readFile(code).c_str()) : -1;
    std::error_code ignored;
    for (const auto &file : {script, out, code})
        std::filesystem::remove(file, ignored);
    return exitCode;
}

std::string localTime(std::chrono::seconds offset, const std::string &format)
{
    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // A FILETIME counts units of 100 nanoseconds, 10,000,000 to the second. An offset of -1 hour
    // is -36,000,000,000 units; cast to unsigned it wraps, and the addition wraps back to the
    // earlier time.
    ticks.QuadPart += static_cast<ULONGLONG>(offset.count() * 10000000LL);
    const FILETIME shifted = {ticks.LowPart, ticks.HighPart};
    FILETIME local = {};
    SYSTEMTIME parts = {};
    ::FileTimeToLocalFileTime(&shifted, &local);
    ::FileTimeToSystemTime(&local, &parts);
    std::string text = format;
    // Case tells "MM" (month) from "mm" (minute). The replacements insert digits only, so none can
    // create a token for a later one to match.
    replaceAll(text, "yyyy", std::to_string(parts.wYear));
    replaceAll(text, "MM", twoDigits(parts.wMonth));
    replaceAll(text, "dd", twoDigits(parts.wDay));
    replaceAll(text, "hh", twoDigits(parts.wHour));
    replaceAll(text, "mm", twoDigits(parts.wMinute));
    replaceAll(text, "ss", twoDigits(parts.wSecond));
    return text;
}

ProgramProcess::~ProgramProcess()
{
    terminate();
}

bool ProgramProcess::start(const std::wstring &arguments)
{
    const std::wstring program = programUnderTest();
    // The path is quoted so that a space in it does not split the program's first argument.
    // CreateProcessW may write into the command line, which is why it gets a modifiable string of
    // its own.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    process.reset(info.hProcess);
    return true;
}

bool ProgramProcess::isRunning() const
{
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Also false when nothing was started. The count is narrowed to a DWORD, so -1 ms would become
// INFINITE.
bool ProgramProcess::waitForExit(std::chrono::milliseconds timeout)
{
    return process &&
           ::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

unsigned long ProgramProcess::exitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (process)
        ::GetExitCodeProcess(process.get(), &code);
    return code;
}

// TerminateProcess only requests the end, so the wait of up to 10 seconds lets the process really
// go. In ProgramTest, program is declared last and thus destroyed first, before the service and
// the server folder it uses.
void ProgramProcess::terminate()
{
    if (isRunning()) {
        ::TerminateProcess(process.get(), 9);
        ::WaitForSingleObject(process.get(), 10000);
    }
}

// The folders exist before the registry names them. The value holds the common documents folder,
// not the server folder below it. A failed regAdd is only remembered here; SetUp turns it into a
// test failure.
SampleServer::SampleServer()
{
    const std::filesystem::path documents = folder.path() / kDocumentsFolder;
    std::filesystem::create_directories(serverPath() / L"Log");
    isRegistered = regAdd(kShellFoldersKey, L"Common Documents", L"REG_SZ", documents.wstring());
}

std::filesystem::path SampleServer::serverPath() const
{
    return folder.path() / kDocumentsFolder / kServerBelowDocuments;
}

std::string SampleServer::settingPath(const std::wstring &relative) const
{
    std::string path = utf8((folder.path() / relative).wstring());
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string SampleServer::configText(const std::string &backupPath, const std::string &backupTime,
                                     int backupType)
{
    return "[BackUpParameters]\r\nbackuppath=" + backupPath + "\r\nbackuptime=" + backupTime +
           "\r\nbackupdays=20\r\n\r\n[BackupAndRestoreOption]\r\nBackupType=" + std::to_string(backupType) +
           "\r\n";
}

bool SampleServer::writeConfig(const std::string &text) const
{
    // CREATE_ALWAYS truncates a present file: it stays the same file.
    try {
        folder.writeFile((serverPath() / L"serverconfig.ini").lexically_relative(folder.path()).wstring(),
                         text);
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

// The new file lies in the same folder, so the move is a rename within one volume and a reader
// finds either the old text or the new. Unlike writeConfig, serverconfig.ini becomes a different
// file.
bool SampleServer::replaceConfig(const std::string &text) const
{
    const std::filesystem::path fresh = folder.writeFile(
        (serverPath() / L"serverconfig.ini.new").lexically_relative(folder.path()).wstring(), text);
    return ::MoveFileExW(fresh.c_str(), (serverPath() / L"serverconfig.ini").c_str(),
                         MOVEFILE_REPLACE_EXISTING) != 0;
}

void SampleServer::writeRecord(const std::string &lines) const
{
    folder.writeFile((serverPath() / L"backupInfo.log").lexically_relative(folder.path()).wstring(), lines);
}

std::string SampleServer::record() const
{
    return readFile(serverPath() / L"backupInfo.log");
}

// The returned list is what tests compare backups with, so a file added here becomes expected
// there too. The configuration, the record and the Log folder are not in it.
std::vector<std::string> SampleServer::fill(std::string *error)
{
    // "\xc3\x9c" is the UTF-8 form of a capital U with umlaut. The literal is split after it
    // because the following "be" would otherwise be read as more hex digits.
    std::vector<std::string> files = {
        "projects/" + listedGuid() + "Bridge.Varn",
        "projects/" + listedGuid() + "_log1",
        "projects/" + unlistedGuid() + "Deleted.Varn",
        "ocr/scan-0001.txt",
        "report/2024/\xc3\x9c"
        "bersicht.txt",
        "etender/offer.xml",
        "pgsql/base/1/16384",
        "pgsql/PG_VERSION",
    };
    const std::filesystem::path server = serverPath().lexically_relative(folder.path());
    for (const std::string &file : files)
        folder.writeFile((server / backslashed(file)).wstring(), "data of " + file);

    // Only the listed project gets a row. The file named with unlistedGuid has none, which lets
    // the zip test check that it is left out.
    const std::string sql = "CREATE TABLE Project (ProjectGUID TEXT PRIMARY KEY, Name TEXT); "
                            "INSERT INTO Project VALUES ('" +
                            listedGuid() + "', 'Bridge');";
    std::string output;
    if (runLinux("sqlite3", {unixPath(serverPath() / L"VarnServerDB.db"), sql}, &output) != 0) {
        *error = "sqlite3 could not make the project database: " + output;
        return {};
    }
    files.push_back("VarnServerDB.db");
    // Sorted by bytes, as filesBelow sorts, so the two lists compare directly: "VarnServerDB.db"
    // comes before the lower-case names.
    std::sort(files.begin(), files.end());
    return files;
}

std::string SampleServer::log() const
{
    std::string text;
    std::error_code error;
    // With the error code, a missing Log folder gives an empty text instead of an exception.
    // Several log files are joined in directory order, which need not be the order of time.
    for (const auto &entry : std::filesystem::directory_iterator(serverPath() / L"Log", error)) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.rfind(L"AutoBackupLog", 0) == 0)
            text += readFile(entry.path());
    }
    return text;
}

// Files and folders both count, since a backup may be either. A name that is just ".bak" is
// skipped, and a folder that does not exist gives an empty list.
std::vector<std::string> backupsIn(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = utf8(entry.path().filename().wstring());
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> filesBelow(const std::filesystem::path &folder)
{
    std::string output;
    // find itself receives the two characters "\n" and turns them into the line end; %P prints the
    // path without the starting folder. An empty result can mean no files or a failed find.
    if (runLinux("find", {unixPath(folder), "-type", "f", "-printf", "%P\\n"}, &output) != 0)
        return {};
    std::vector<std::string> files = textLines(output);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> windowsTitled(const std::string &title)
{
    std::string found;
    // xdotool matches a pattern; the exact title is compared below. It exits with 1 when it finds nothing.
    runLinux("xdotool", {"search", "--onlyvisible", "--name", title}, &found);
    std::vector<std::string> windows;
    for (const std::string &id : textLines(found)) {
        std::string name;
        // A window may close between the search and this call. The output is then an error
        // message, which does not equal the title, so the window drops out.
        runLinux("xdotool", {"getwindowname", id}, &name);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        if (name == title)
            windows.push_back(id);
    }
    return windows;
}

// Takes a dump of the window, converts it to PNG and asks ImageMagick for the number of unique
// colours (%k); the first failing step ends the chain. A window of one plain colour gives 1, and
// the .xwd dump stays beside the picture.
int photographWindow(const std::string &windowId, const std::filesystem::path &png)
{
    const std::string picture = unixPath(png);
    const std::string dump = picture + ".xwd";
    std::string output;
    if (runLinux("xwd", {"-silent", "-id", windowId, "-out", dump}, &output) != 0 ||
        runLinux("convert", {"xwd:" + dump, picture}, &output) != 0 ||
        runLinux("convert", {picture, "-format", "%k", "info:"}, &output) != 0)
        return 0;
    return std::atoi(output.c_str());
}

int photographOnceDrawn(const std::string &windowId, const std::filesystem::path &png,
                        std::chrono::milliseconds timeout)
{
    int colours = 0;
    waitUntil(
        [&] {
            // Each attempt overwrites the same PNG file, so the picture left at the end belongs to
            // the returned count. After a timeout that count is 0 or 1.
            colours = photographWindow(windowId, png);
            return colours > 1;
        },
        timeout);
    return colours;
}

std::wstring exportedRunValue()
{
    return regExportedData(kRunKey, kProgramName);
}

void removeRunValue()
{
    regDelete(kRunKey, kProgramName);
}

std::wstring expectedRunValue()
{
    std::wstring escaped;
    for (const wchar_t c : programUnderTest()) {
        if (c == L'\\')
            escaped += L'\\';
        escaped += c;
    }
    return L"\"\\\"" + escaped + L"\\\"\"";
}

void ProgramTest::SetUp()
{
    ASSERT_TRUE(server.registered()) << "reg.exe could not set Common Documents";
    ASSERT_TRUE(webService.created()) << webService.error();
    // A value left by an earlier test would look like one written by this test's program, so it is
    // removed and its absence checked. Removal reports nothing, which is why the check follows.
    removeRunValue();
    ASSERT_TRUE(exportedRunValue().empty());
}

} // namespace wintest
