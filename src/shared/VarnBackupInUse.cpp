#include "VarnBackupInUse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {

const QString kInUseSuffix = QStringLiteral(".in-use-");

} // namespace

VarnBackupInUse::VarnBackupInUse(const QString &backupPath)
    : lock(std::make_unique<QLockFile>(backupPath + kInUseSuffix +
                                       QString::number(QCoreApplication::applicationPid())))
{
    // A backup folder that cannot take the lock (read-only media) is still read: only retention and the
    // clean-up, which need write access there anyway, would ever remove the backup.
    lock->tryLock(0);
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
