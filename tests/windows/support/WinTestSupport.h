#pragma once
// Helpers of the Windows suite: a temporary folder per test, child processes with captured output,
// bounded waits, and text conversion for failure messages.

#include "WindowsHandles.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace wintest {

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return root; }
    // Writes bytes to root\relative, creating the folders above it.
    std::filesystem::path writeFile(const std::wstring &relative, const std::string &bytes) const;

private:
    std::filesystem::path root;
};

// Runs commandLine (for example L"reg.exe query ...") in workingFolder (empty: this program's) and waits
// for it; its standard output and error go to *output when given. The exit code, or -1 when it could
// not be started or did not end in time. Under Wine a Linux program runs too (L"Z:\\bin\\ln ..."),
// with the working folder as its current directory, but it is not waited for and its output is not
// captured (-1): wait for what it does.
int runProcess(const std::wstring &commandLine, std::string *output = nullptr,
               const std::wstring &workingFolder = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Calls condition until it is true or timeout has passed; the last result.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A name no other test (nor an earlier run) uses: prefix + process id + counter + tick count.
std::wstring uniqueName(const std::wstring &prefix);

// The path of the running program.
std::wstring programPath();

std::string utf8(const std::wstring &text);

} // namespace wintest
