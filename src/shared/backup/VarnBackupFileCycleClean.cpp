#include "VarnBackupFileCycleClean.h"

#include "VarnBackupCatalog.h"
#include "VarnBackupRemoval.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnRetentionRule.h"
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
    // What an earlier pass left half removed goes first.
    if (!cleanInfo.path.isEmpty()) {
        for (const QString &finished : varnbackupremoval::finishStoppedRemovals(cleanInfo.path))
            VARN_LOG_INFO_DEBUG(QStringLiteral("remove folder:%1 finished").arg(finished));
    }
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
    QString kept;
    QList<VarnRetentionCandidate> candidates;
    for (const VarnBackupEntry &backup : backups) {
        candidates.append({backup.name, backup.stamp});
        if (!info.keepPath.isEmpty() && QFileInfo(backup.path) == QFileInfo(info.keepPath))
            kept = backup.name;
    }
    const QDate today = VarnClock::today();
    const VarnRetentionPolicy policy{info.days, info.keepWeekly, info.keepMonthly};
    const QList<VarnRetentionDecision> decisions = varnretention::decide(candidates, today, policy, kept);
    QList<QFileInfo> expired;
    for (int i = 0; i < decisions.size(); ++i) {
        const VarnRetentionDecision &decision = decisions.at(i);
        if (decision.datedAhead)
            VARN_LOG_AT(
                log4cplus::WARN_LOG_LEVEL,
                QStringLiteral("The backup %1 is dated after today (%2): it stays until the clock reaches "
                               "its age; is the computer's clock right?")
                    .arg(decision.name, today.toString(varnconst::kDateFormat)));
        VARN_LOG_INFO(QStringLiteral("retention: %1 %2: %3")
                          .arg(decision.name, decision.goes ? "goes" : "stays", decision.reason));
        if (decision.goes)
            expired.append(QFileInfo(backups.at(i).path));
    }
    return expired;
}

bool VarnBackupFileCycleClean::deleteFiles(const QList<QFileInfo> &files)
{
    for (const QFileInfo &entry : files) {
        const QString path = entry.filePath();
        const bool folder = entry.isDir() && !entry.isSymLink();
        QString failure;
        switch (varnbackupremoval::removeBackup(path, failure)) {
        case VarnBackupRemoval::Removed:
            VARN_LOG_INFO_DEBUG(QStringLiteral("remove %1:%2").arg(folder ? "folder" : "file", path));
            break;
        case VarnBackupRemoval::InUse:
            VARN_LOG_INFO_DEBUG(
                QStringLiteral("remove %1: it is being verified or restored, left for the next pass")
                    .arg(path));
            break;
        case VarnBackupRemoval::NotRenamed:
        case VarnBackupRemoval::NotEmptied:
            // A folder that keeps some content stays for the next pass.
            VARN_LOG_INFO_DEBUG(
                QStringLiteral("remove folder:%1 failed, left for the next pass (%2)").arg(path, failure));
            break;
        case VarnBackupRemoval::Failed:
            VARN_LOG_INFO_DEBUG(
                QStringLiteral("retention stops: %1; the rest waits for the next pass").arg(failure));
            return false; // the rest waits for the next pass
        }
    }
    return true;
}
