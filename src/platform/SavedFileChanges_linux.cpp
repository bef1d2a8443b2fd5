// How the watcher looks up a changed name on Linux: the entry a link leads to, its size and its
// modification time.

#include "SavedFileChanges.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>

bool platform::lookUpWatchedEntry(const std::wstring &path, WatchedEntry &entry)
{
    struct stat info;
    if (::stat(QFile::encodeName(QString::fromStdWString(path)).constData(), &info) != 0)
        return false;
    entry.isFolder = S_ISDIR(info.st_mode);
    entry.hasContent = info.st_size > 0;
    entry.lastWrite = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    return true;
}
