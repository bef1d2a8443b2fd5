// How the watcher looks up a changed name on Windows: the attributes, size and last-write time of the
// entry itself, a link not followed.

#include "SavedFileChanges.h"
#include "WindowsLongPath.h"

bool platform::lookUpWatchedEntry(const std::wstring &path, WatchedEntry &entry)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(win::longPath(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    entry.isFolder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    entry.hasContent = data.nFileSizeHigh != 0 || data.nFileSizeLow != 0;
    entry.lastWrite = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                      data.ftLastWriteTime.dwLowDateTime;
    return true;
}
