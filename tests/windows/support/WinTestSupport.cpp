/*
 * Gives the Windows tests their temporary folders, child processes, polling and text conversion.
 * TempFolder takes a name from uniqueName() and deletes its tree when destroyed. runProcess()
 * connects a child to a pipe that a second thread empties while the calling thread watches the
 * time limit. The one piece of state shared between calls is the counter behind uniqueName().
 */
#include "WinTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace wintest {

namespace {

// Removes folder and everything below it; links (reparse points) are removed, never followed.
void removeTree(const std::wstring &folder)
{
    WIN32_FIND_DATAW entry = {};
    {
        // The inner block closes the search handle before the folder itself is removed; an open
        // one would keep the folder in place.
        const platform::win::ScopedFindHandle listing(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
        if (listing) {
            do {
                const std::wstring name = entry.cFileName;
                // Following these two entries would recurse into the same folder without end or
                // climb out of it.
                if (name == L"." || name == L"..")
                    continue;
                // Attributes are reset first because DeleteFileW refuses a read-only file. The
                // choice below still uses those found by the listing, which tell folders and links
                // apart.
                const std::wstring path = folder + L"\\" + name;
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                const DWORD attributes = entry.dwFileAttributes;
                // A link to a folder takes the second branch: DeleteFileW fails on it, and
                // RemoveDirectoryW then removes the link without touching its target.
                if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    removeTree(path);
                else if (!::DeleteFileW(path.c_str()))
                    ::RemoveDirectoryW(path.c_str());
            } while (::FindNextFileW(listing.get(), &entry));
        }
    }
    ::RemoveDirectoryW(folder.c_str());
}

} // namespace

TempFolder::TempFolder()
{
    root = std::filesystem::temp_directory_path() / uniqueName(L"varnwin-");
    std::filesystem::create_directories(root);
}

// Failures go unreported: a file still held open elsewhere can stay behind together with its
// folders.
TempFolder::~TempFolder()
{
    removeTree(root.wstring());
}

// An existing file is replaced. The path must be relative, since joining an absolute one would
// discard root. A failed or short write throws.
std::filesystem::path TempFolder::writeFile(const std::wstring &relative, const std::string &bytes) const
{
    const std::filesystem::path file = root / relative;
    std::filesystem::create_directories(file.parent_path());
    const platform::win::ScopedHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr,
                                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!handle ||
        !::WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        throw std::runtime_error("cannot write " + utf8(file.wstring()) + ": " +
                                 platform::win::lastErrorText());
    return file;
}

int runProcess(const std::wstring &commandLine, std::string *output, const std::wstring &workingFolder,
               std::chrono::milliseconds timeout)
{
    // Both pipe ends are created inheritable; the read end is then taken back, so that the child
    // gets the write end alone.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return -1;
    platform::win::ScopedHandle reader(readEnd);
    platform::win::ScopedHandle writer(writeEnd);
    ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    PROCESS_INFORMATION info = {};
    // CreateProcessW may modify the command line in place, so it gets a writable, null-terminated
    // copy.
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info))
        return -1;
    // Wine starts a Linux program without a process handle (a null handle would stand for this
    // process in the calls below), leaves the rest of info undefined and does not pass its output on:
    // there is nothing to wait for or to close.
    if (!info.hProcess)
        return -1;
    const platform::win::ScopedHandle process(info.hProcess);
    const platform::win::ScopedHandle thread(info.hThread);
    writer.reset(); // the child holds the only write end now: the read below ends when it exits

    std::string captured;
    // Reading has to go on during the wait: a child that fills the pipe would block in its write
    // and never exit. A separate thread also keeps a silent child from holding up the timeout.
    std::thread drain([&] {
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(reader.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0)
            captured.append(chunk, got);
    });
    const DWORD waited = ::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count()));
    // Killing a child that overran its time closes its write end too, which lets the drain thread
    // finish.
    if (waited != WAIT_OBJECT_0)
        ::TerminateProcess(process.get(), 1);
    // After the join, captured belongs to this thread alone and needs no lock. Output gathered
    // before a timeout is still handed over.
    drain.join();
    if (output)
        *output = captured;
    DWORD exitCode = 0;
    if (waited != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.get(), &exitCode))
        return -1;
    return static_cast<int>(exitCode);
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // One last check after the deadline catches a condition that came true during the final
        // sleep. Even a zero timeout checks at least once, but a slow condition is not
        // interrupted.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::wstring uniqueName(const std::wstring &prefix)
{
    static std::atomic<unsigned> counter{0};
    // The process id separates programs running at once, the counter separates calls within one,
    // and the tick count guards against a reused id. Process 4242 might get varnwin-4242-1-98765
    // first.
    return prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L"-" +
           std::to_wstring(::GetTickCount64());
}

std::wstring programPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string utf8(const std::wstring &text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return std::string();
    // This first call only counts the bytes, which can exceed the characters: "é" is one wide
    // character but two bytes. The explicit length keeps a terminator out of the count.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                            0, nullptr, nullptr);
    std::string result(bytes, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), bytes,
                          nullptr, nullptr);
    return result;
}

} // namespace wintest
