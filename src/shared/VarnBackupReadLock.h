#pragma once
// A backup that is being read (verified, restored) is not removed under its reader: each reader holds a
// lock file of its own beside the backup ("<backup>.reading-<process id>") for as long as it reads, and
// retention leaves a backup with a held lock for its next pass. Lock files of readers that ended without
// removing theirs (killed) are recognised by their dead process and removed.

#include <QString>

#include <memory>

class QLockFile;

class VarnBackupReadLock
{
public:
    explicit VarnBackupReadLock(const QString &backupPath);
    ~VarnBackupReadLock();
    VarnBackupReadLock(const VarnBackupReadLock &) = delete;
    VarnBackupReadLock &operator=(const VarnBackupReadLock &) = delete;

    // True when a live reader holds a lock on backupPath; the locks of ended readers are removed.
    static bool isBeingRead(const QString &backupPath);

private:
    std::unique_ptr<QLockFile> lock;
};
