#include "VarnBackupFileCycleClean.h"

#include "AutoBackupConstants.h"
#include "NativeFiles.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupInUse.h"
#include "VarnClock.h"
#include "VarnFileUtils.h"
#include "VarnNativePath.h"
#include "VarnServerSettingLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>

VarnBackupFileCycleClean::VarnBackupFileCycleClean(QObject *parent) : QObject(parent) {}

void VarnBackupFileCycleClean::setCleanInfo(const CycleCleanInfo &info)
{
    cleanInfo = info;
}

bool VarnBackupFileCycleClean::doCleanFiles()
{
    const bool result = deleteFiles(getExpiredFiles(cleanInfo));
    // The pass runs from its thread's started() signal; ending that thread's loop lets the thread finish
    // and release this cleaner. Never end the main thread's loops when called from there.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        QThread::currentThread()->quit();
    return result;
}

QList<QFileInfo> VarnBackupFileCycleClean::getExpiredFiles(const CycleCleanInfo &info)
{
    if (info.path.isEmpty() || !QDir(info.path).exists())
        return {};
    // Only the backups this program made: entries whose whole name is a backup stamp with a valid date.
    // A user's own "notes.bak", a link or anything else in the folder is never judged, whatever the days.
    QList<VarnBackupEntry> backups;
    for (const VarnBackupEntry &backup : varnbackupcatalog::listBackups(info.path)) {
        if (QDir::match(info.nameFilters, backup.name))
            backups.append(backup);
    }
    // Listed in name order, as a user sees the folder.
    std::sort(backups.begin(), backups.end(), [](const VarnBackupEntry &a, const VarnBackupEntry &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });

    // The backup just written always stays, so that a pass never leaves the folder without the backup
    // whose success started it, whatever the retention days are. A name's date cannot stand for it: an
    // entry made by hand or under a wrong clock may carry any date, a later one too. Without it (or
    // when it is not there) the newest backup by its name's date stays.
    int kept = -1;
    for (int i = 0; i < backups.size(); ++i) {
        if (kept < 0 || backups.at(i).stamp > backups.at(kept).stamp)
            kept = i;
    }
    for (int i = 0; i < backups.size(); ++i) {
        if (!info.keepPath.isEmpty() && QFileInfo(backups.at(i).path) == QFileInfo(info.keepPath))
            kept = i;
    }

    const QDate today = VarnClock::today();
    QList<QFileInfo> expired;
    for (int i = 0; i < backups.size(); ++i) {
        if (i == kept)
            continue;
        // Both ways: a backup dated in the future (the clock was set back) ages as well.
        const int age = qAbs(static_cast<int>(today.daysTo(backups.at(i).stamp.date())));
        if (age >= info.days)
            expired.append(QFileInfo(backups.at(i).path));
    }
    return expired;
}

bool VarnBackupFileCycleClean::deleteFiles(const QList<QFileInfo> &files)
{
    for (const QFileInfo &entry : files) {
        const QString path = entry.filePath();
        if (VarnBackupInUse::isInUse(path)) {
            VARN_LOG_INFO_DEBUG(
                QStringLiteral("remove %1: it is being verified or restored, left for the next pass")
                    .arg(path));
            continue;
        }
        if (entry.isSymLink() || entry.isFile()) {
            // A link goes, never what it points to; a read-only archive goes as it is, its permissions
            // untouched (removing a name needs write access to the folder only).
            platform::NativeError error;
            if (!platform::removeFileName(native(path), error))
                return false; // the rest waits for the next pass
            VARN_LOG_INFO_DEBUG(QStringLiteral("remove file:%1").arg(path));
        } else if (entry.isDir()) {
            clearDirectory(path);
            // A folder that keeps some content stays for the next pass.
            if (QDir().rmdir(path))
                VARN_LOG_INFO_DEBUG(QStringLiteral("remove folder:%1").arg(path));
            else
                VARN_LOG_INFO_DEBUG(
                    QStringLiteral("remove folder:%1 failed, left for the next pass").arg(path));
        }
    }
    return true;
}
