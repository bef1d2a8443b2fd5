#pragma once
// A backup in use is not removed under its user: each process that reads a backup (verify, restore) or
// writes one (a backup attempt, under its unfinished name) holds a lock file of its own beside it
// ("<backup>.in-use-<process id>") for as long as it uses it. Retention and the start-up clean-up of any
// copy of the program leave a backup with a held lock alone. Lock files of processes that ended without
// removing theirs (killed) are recognised by their dead process and removed.
//
// Retention takes a backup for itself before it removes anything: it holds the backup's removal claim
// ("<backup>.removal-claim") and only then looks for users. A user takes its lock and only then looks for
// a claim. Whichever comes second sees the other's file and backs off, so a reader either has the backup
// whole for as long as it holds its lock or is told that the backup is being removed; and retention never
// removes a backup that a user holds.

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

    // True when retention had claimed the backup before this lock was taken: it must not be read (the
    // lock is then let go at once). A reader also looks whether the backup is still there, after the
    // lock is taken: retention may have removed it before.
    bool isBeingRemoved() const { return beingRemoved; }

    // True when a live process holds a lock on backupPath; the locks of ended ones are removed.
    static bool isInUse(const QString &backupPath);
    // Removes the lock files in folder, of backups whose name matches nameFilter, that no live process
    // holds any more; returns their paths.
    static QStringList removeEndedLocks(const QString &folder, const QString &nameFilter);

private:
    std::unique_ptr<QLockFile> lock;
    bool beingRemoved = false;
};

// Retention's hold on a backup it is about to remove: held only when no other remover holds it and no
// live process uses the backup. While it is held, a user that comes is refused; let go once the backup
// is out of the backup names (renamed or removed).
class VarnBackupRemovalClaim
{
public:
    explicit VarnBackupRemovalClaim(const QString &backupPath);
    ~VarnBackupRemovalClaim();
    VarnBackupRemovalClaim(const VarnBackupRemovalClaim &) = delete;
    VarnBackupRemovalClaim &operator=(const VarnBackupRemovalClaim &) = delete;

    // Removes the claim on backupPath that a remover which ended (killed) left.
    static void removeEnded(const QString &backupPath);

    bool isHeld() const { return held; }
    // True when the claim could not even be written (no write access to the backup folder): then the
    // backup cannot be removed either.
    bool isUnwritable() const { return unwritable; }
    void release();

private:
    std::unique_ptr<QLockFile> claim;
    bool held = false;
    bool unwritable = false;
};
