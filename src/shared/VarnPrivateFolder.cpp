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
    // Unlocking removes the lock file; the marker stays until the folder goes, so that a folder left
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

bool isOurs(const QFileInfo &entry)
{
    const QString name = entry.fileName();
    if (QUuid::fromString(name).isNull() || QUuid::fromString(name).toString() != name)
        return false;
    platform::EntryStatus folder;
    platform::EntryStatus marker;
    platform::NativeError error;
    const platform::NativeString path = native(entry.filePath());
    return platform::entryStatus(path, false, folder, error) && folder.type == platform::EntryType::Folder &&
           platform::isOwnedByCurrentUser(path) &&
           platform::entryStatus(platform::joinPath(path, native(kMarkerName)), false, marker, error) &&
           marker.type == platform::EntryType::File;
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
    heldFolders().release(QDir(folder).absolutePath());
    return removeTree(folder);
}

QStringList removeLeftoverPrivateFolders()
{
    QStringList removed;
    const QFileInfoList entries =
        QDir(QDir::tempPath()).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!isOurs(entry))
            continue;
        std::unique_ptr<QLockFile> lock = tryLockFolder(entry.filePath());
        if (!lock)
            continue; // in use by a live process
        lock.reset();
        if (removeTree(entry.filePath()))
            removed << entry.filePath();
    }
    return removed;
}
