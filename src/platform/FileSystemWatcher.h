#pragma once
// Watches one folder on a thread of its own and reports each change to a callback on that thread.
// Windows: ReadDirectoryChangesW, whose blocking read stop cancels. Elsewhere: inotify, woken for stop
// by an eventfd. On both, a watch for last-write changes also reports a file saved by renaming a
// temporary file over it, or moved in whole, as modified (SavedFileChanges, shared by both).

#include <atomic>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include "WindowsHandles.h" // also gives the FILE_NOTIFY_CHANGE_* bits
#else
#include <memory>
#include <thread>
// The change filter bits, with the values Windows gives them.
constexpr std::uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x00000001;
constexpr std::uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x00000002;
constexpr std::uint32_t FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x00000004;
constexpr std::uint32_t FILE_NOTIFY_CHANGE_SIZE = 0x00000008;
constexpr std::uint32_t FILE_NOTIFY_CHANGE_LAST_WRITE = 0x00000010;
constexpr std::uint32_t FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x00000020;
constexpr std::uint32_t FILE_NOTIFY_CHANGE_CREATION = 0x00000040;
constexpr std::uint32_t FILE_NOTIFY_CHANGE_SECURITY = 0x00000100;
#endif

class FileSystemWatcher
{
public:
    enum ACTION : int
    {
        ACTION_ERROR = -1,
        ACTION_ADDED = 1,
        ACTION_REMOVED = 2,
        ACTION_MODIFIED = 3,
        ACTION_RENAME_OLD_NAME = 4,
        ACTION_RENAME_NEW_NAME = 5,
    };

    // fileName is relative to the watched folder, valid only during the call; null for ACTION_ERROR.
    typedef void (*ChangeCallback)(ACTION action, const wchar_t *fileName, void *userData);

    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    FileSystemWatcher();
    ~FileSystemWatcher();
    FileSystemWatcher(const FileSystemWatcher &) = delete;
    FileSystemWatcher &operator=(const FileSystemWatcher &) = delete;

    // Ends a running watch, opens directory and starts the thread. True when the thread runs.
    bool watch(const wchar_t *directory, bool watchSubtree, std::uint32_t notifyFilter,
               ChangeCallback callback, void *userData);
    // Ends the thread (by force after timeoutMs) and closes the folder. Nothing happens when idle.
    void stop(std::uint32_t timeoutMs = kInfinite);
    // Why the last watch gave false, UTF-8 ("cannot watch /srv/x: No such file or directory"); empty
    // after one that started.
    const std::string &failure() const { return failureText; }

private:
    // The system's body of watch, with the members already set: opens directory and starts the thread.
    bool start(const wchar_t *directory);
    // Keeps why the watch did not start; false, for start to return.
    bool failed(std::string reason);
#ifdef _WIN32
    static DWORD WINAPI watchThreadProc(void *watcher);
    platform::win::ScopedHandle directoryHandle;
    std::wstring directoryPath; // where the names of the change records are looked up
    platform::win::ScopedHandle threadHandle;
    std::atomic<int> readPhase{0}; // whether the thread waits in its read, so that stop may cancel it
#else
    // The descriptors and the wake-up state live in a block that the thread shares, so that a thread
    // which does not end within stop's time-out can be left to finish on its own.
    struct LinuxWatch;
    static void watchThreadProc(std::shared_ptr<LinuxWatch> watch);
    std::shared_ptr<LinuxWatch> linuxWatch;
    std::thread thread;
#endif
    std::uint32_t notifyFilter = 0;
    bool watchSubtree = false;
    std::atomic<bool> quitRequested{false};
    ChangeCallback callback = nullptr;
    void *userData = nullptr;
    std::string failureText;
};
