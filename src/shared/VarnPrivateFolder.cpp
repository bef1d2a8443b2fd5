#include "VarnPrivateFolder.h"

#include "VarnFileUtils.h"
#include "VarnNativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <map>
#include <memory>

namespace {

// Written into every working folder once its lock is held: a folder without it was not made by this
// program.
const QString kMarkerName = QStringLiteral(".VarnServerAutoBackup-working-folder");
// Held by the process that uses the folder. Qt takes a lock of a dead process as stale (by its PID), and
// never takes over the lock of a live holder: the holder keeps an flock on it (Linux) or keeps it open
// without sharing its removal (Windows).
const QString kLockName = QStringLiteral(".VarnServerAutoBackup-in-use");
// A folder is taken apart under its name followed by this: from that rename on, its name alone says whose
// it is, whatever a stopped removal leaves of it.
const QString kRemovingSuffix = QStringLiteral(".removing");

QString lockPath(const QString &folder)
{
    return folder + QLatin1Char('/') + kLockName;
}

// A lock that a live process holds is never taken, however long it has been held.
std::unique_ptr<QLockFile> tryLockFolder(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(lockPath(folder));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// The locks of the working folders this process has made and not yet removed. Folders are made and
// removed on backup worker threads.
class HeldFolders
{
public:
    void hold(const QString &folder, std::unique_ptr<QLockFile> lock)
    {
        const QMutexLocker locker(&mutex);
        locks[folder] = std::move(lock);
    }
    // Unlocking removes the lock file; the marker stays until the folder's last step, so that a folder left
    // half-removed is still recognised as a leftover.
    void release(const QString &folder)
    {
        const QMutexLocker locker(&mutex);
        locks.erase(folder);
    }

private:
    QMutex mutex;
    std::map<QString, std::unique_ptr<QLockFile>> locks;
};

HeldFolders &heldFolders()
{
    static HeldFolders folders;
    return folders;
}

bool isFolderName(const QString &name)
{
    const QUuid uuid = QUuid::fromString(name);
    return !uuid.isNull() && uuid.toString() == name;
}

// A folder (never a link to one) of this account's.
bool isOwnFolder(const platform::NativeString &path)
{
    platform::EntryStatus folder;
    platform::NativeError error;
    return platform::entryStatus(path, false, folder, error) && folder.type == platform::EntryType::Folder &&
           platform::isOwnedByCurrentUser(path);
}

// A working folder as this program makes it: named by a braced UUID, and holding the marker.
bool isOurs(const QFileInfo &entry)
{
    if (!isFolderName(entry.fileName()))
        return false;
    platform::EntryStatus marker;
    platform::NativeError error;
    const platform::NativeString path = native(entry.filePath());
    return isOwnFolder(path) &&
           platform::entryStatus(platform::joinPath(path, native(kMarkerName)), false, marker, error) &&
           marker.type == platform::EntryType::File;
}

// A working folder whose removal began: its own name followed by the removing suffix.
bool isBeingTakenApart(const QFileInfo &entry)
{
    const QString name = entry.fileName();
    return name.endsWith(kRemovingSuffix) && isFolderName(name.chopped(kRemovingSuffix.size())) &&
           isOwnFolder(native(entry.filePath()));
}

// Removes everything in folder but the marker, then the marker, then the folder: a folder that could not
// be renamed first (a file in it still open, on Windows) carries the marker up to its last step.
bool removeMarkerLast(const QString &folder)
{
    const platform::NativeString path = native(folder);
    const platform::NativeString marker = native(kMarkerName);
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(path, names, error))
        return error.gone;
    bool whole = true;
    for (const platform::NativeString &name : names) {
        if (name != marker)
            whole = platform::removeTree(platform::joinPath(path, name), error) && whole;
    }
    return whole && platform::removeTree(platform::joinPath(path, marker), error) &&
           platform::removeTree(path, error);
}

// Removes a working folder that nobody uses. Renamed first, so that a removal stopped at any point leaves
// a folder that the next start-up cleanup still knows as ours: before the rename by its marker, after it
// by its name.
bool takeApart(const QString &folder)
{
    const QString removing = folder + kRemovingSuffix;
    platform::NativeError error;
    if (platform::renameEntry(native(folder), native(removing), error))
        return removeMarkerLast(removing);
    return removeMarkerLast(folder);
}

} // namespace

QString newTempFolderPath()
{
    return QDir::tempPath() + QLatin1Char('/') + QUuid::createUuid().toString();
}

bool makePrivateFolder(const QString &folder)
{
    const QString absolute = QDir(folder).absolutePath();
    platform::NativeError error;
    // Created with its final access (on Windows the per-user temporary folder's access list already
    // keeps other accounts out), so that it is never open to others, not even for a moment.
    if (!platform::makeFolder(native(absolute), error))
        return false;
    // Locked before it is marked: a marked folder is always either in use or left by a dead process.
    std::unique_ptr<QLockFile> lock = tryLockFolder(absolute);
    QFile marker(absolute + QLatin1Char('/') + kMarkerName);
    if (!lock || !marker.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        lock.reset();
        removeTree(absolute);
        return false;
    }
    heldFolders().hold(absolute, std::move(lock));
    return true;
}

bool removePrivateFolder(const QString &folder)
{
    // The lock goes first: on Windows a held lock file cannot be removed.
    const QString absolute = QDir(folder).absolutePath();
    heldFolders().release(absolute);
    return takeApart(absolute);
}

QStringList removeLeftoverPrivateFolders()
{
    QStringList removed;
    const QFileInfoList entries =
        QDir(QDir::tempPath()).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A removal that was stopped; one that still runs in another process may finish it first.
        if (isBeingTakenApart(entry)) {
            if (removeMarkerLast(entry.filePath()))
                removed << entry.filePath();
            continue;
        }
        if (!isOurs(entry))
            continue;
        std::unique_ptr<QLockFile> lock = tryLockFolder(entry.filePath());
        if (!lock)
            continue; // in use by a live process
        lock.reset();
        if (takeApart(entry.filePath()))
            removed << entry.filePath();
    }
    return removed;
}
