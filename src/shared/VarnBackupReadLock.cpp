#include "VarnBackupReadLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {

const QString kReadingSuffix = QStringLiteral(".reading-");

} // namespace

VarnBackupReadLock::VarnBackupReadLock(const QString &backupPath)
    : lock(std::make_unique<QLockFile>(backupPath + kReadingSuffix +
                                       QString::number(QCoreApplication::applicationPid())))
{
    // A backup folder that cannot take the lock (read-only media) is still read: only retention, which
    // needs write access there anyway, would ever remove the backup.
    lock->tryLock(0);
}

VarnBackupReadLock::~VarnBackupReadLock() = default;

bool VarnBackupReadLock::isBeingRead(const QString &backupPath)
{
    const QFileInfo backup(backupPath);
    const QFileInfoList locks = QDir(backup.path())
                                    .entryInfoList({backup.fileName() + kReadingSuffix + QLatin1Char('*')},
                                                   QDir::Files | QDir::Hidden | QDir::System);
    bool read = false;
    for (const QFileInfo &entry : locks) {
        QLockFile reader(entry.filePath());
        if (reader.tryLock(0))
            reader.unlock(); // its reader has ended: the lock file goes with the unlock
        else
            read = true;
    }
    return read;
}
