#pragma once
// A backup in use is not removed under its user: each process that reads a backup (verify, restore) or
// writes one (a backup attempt, under its unfinished name) holds a lock file of its own beside it
// ("<backup>.in-use-<process id>") for as long as it uses it. Retention and the start-up clean-up of any
// copy of the program leave a backup with a held lock alone. Lock files of processes that ended without
// removing theirs (killed) are recognised by their dead process and removed.

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

class VarnBackupInUse
{
public:
    explicit VarnBackupInUse(const QString &backupPath);
    ~VarnBackupInUse();
    VarnBackupInUse(const VarnBackupInUse &) = delete;
    VarnBackupInUse &operator=(const VarnBackupInUse &) = delete;

    // True when a live process holds a lock on backupPath; the locks of ended ones are removed.
    static bool isInUse(const QString &backupPath);
    // Removes the lock files in folder, of backups whose name matches nameFilter, that no live process
    // holds any more; returns their paths.
    static QStringList removeEndedLocks(const QString &folder, const QString &nameFilter);

private:
    std::unique_ptr<QLockFile> lock;
};
