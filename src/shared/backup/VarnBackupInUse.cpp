#include "VarnBackupInUse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {

const QString kInUseSuffix = QStringLiteral(".in-use-");
const QString kClaimSuffix = QStringLiteral(".removal-claim");

// True when a live process holds the removal claim of backupPath; a claim left by a remover that was
// killed goes.
bool isClaimed(const QString &backupPath)
{
    const QString path = backupPath + kClaimSuffix;
    if (!QFileInfo::exists(path))
        return false;
    QLockFile claim(path);
    if (!claim.tryLock(0))
        return true;
    claim.unlock(); // its remover has ended: the file goes with the unlock
    return false;
}

} // namespace

VarnBackupInUse::VarnBackupInUse(const QString &backupPath)
    : lock(std::make_unique<QLockFile>(backupPath + kInUseSuffix +
                                       QString::number(QCoreApplication::applicationPid())))
{
    // A backup folder that cannot take the lock (read-only media) is still read: only retention and the
    // clean-up, which need write access there anyway, would ever remove the backup.
    lock->tryLock(0);
    // Only now, with the lock in place, is a claim looked for: a remover that claims later sees the lock.
    beingRemoved = isClaimed(backupPath);
    if (beingRemoved)
        lock->unlock();
}

VarnBackupInUse::~VarnBackupInUse() = default;

bool VarnBackupInUse::isInUse(const QString &backupPath)
{
    const QFileInfo backup(backupPath);
    removeEndedLocks(backup.path(), backup.fileName());
    return !QDir(backup.path())
                .entryList({backup.fileName() + kInUseSuffix + QLatin1Char('*')},
                           QDir::Files | QDir::Hidden | QDir::System)
                .isEmpty();
}

QStringList VarnBackupInUse::removeEndedLocks(const QString &folder, const QString &nameFilter)
{
    QStringList removed;
    const QFileInfoList locks = QDir(folder).entryInfoList({nameFilter + kInUseSuffix + QLatin1Char('*')},
                                                           QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : locks) {
        QLockFile user(entry.filePath());
        if (!user.tryLock(0))
            continue;  // a live process holds it
        user.unlock(); // its process has ended: the lock file goes with the unlock
        removed << entry.filePath();
    }
    return removed;
}

VarnBackupRemovalClaim::VarnBackupRemovalClaim(const QString &backupPath)
    : claim(std::make_unique<QLockFile>(backupPath + kClaimSuffix))
{
    // A claim left by a remover that was killed is taken over. Only with the claim in place are users
    // looked for: a user that comes later sees the claim.
    if (!claim->tryLock(0)) {
        unwritable = claim->error() != QLockFile::LockFailedError;
        return;
    }
    held = !VarnBackupInUse::isInUse(backupPath);
    if (!held)
        claim->unlock();
}

void VarnBackupRemovalClaim::removeEnded(const QString &backupPath)
{
    isClaimed(backupPath);
}

VarnBackupRemovalClaim::~VarnBackupRemovalClaim()
{
    release();
}

void VarnBackupRemovalClaim::release()
{
    if (held)
        claim->unlock();
    held = false;
}
