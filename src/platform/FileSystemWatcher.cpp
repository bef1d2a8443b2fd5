// The part of the watcher that is the same on both systems: a watch is begun only for a folder and a
// callback, after any running one has ended; the system's body then opens the folder and starts the thread.

#include "FileSystemWatcher.h"

FileSystemWatcher::FileSystemWatcher() = default;

FileSystemWatcher::~FileSystemWatcher()
{
    stop(kInfinite);
}

bool FileSystemWatcher::watch(const wchar_t *directory, bool watchSubtree, std::uint32_t notifyFilter,
                              ChangeCallback callback, void *userData)
{
    stop(kInfinite);
    failureText.clear();
    if (!directory || !callback)
        return failed(!directory ? "no folder to watch" : "no callback for the changes");
    this->watchSubtree = watchSubtree;
    this->notifyFilter = notifyFilter;
    this->callback = callback;
    this->userData = userData;
    quitRequested = false;
    return start(directory);
}

bool FileSystemWatcher::failed(std::string reason)
{
    failureText = std::move(reason);
    return false;
}
