#include "VarnBackupTaskManagerThread.h"

#include "AutoBackupConstants.h"
#include "ServiceState.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupFileCycleClean.h"
#include "VarnBackupInfo.h"
#include "VarnClock.h"
#include "VarnFileUtils.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>

using varncommonutils::BKState;

namespace {

// The moment a backupInfo.log line records; invalid for a blank or edited line.
QDateTime recordedMoment(const QString &line)
{
    return QDateTime::fromString(line.trimmed(), autobackupconst::kDateTimeFormat);
}

bool createFolder(const QString &folder)
{
    if (QDir(folder).exists())
        return true;
    if (QDir().mkdir(folder))
        return true;
    VARN_LOG_INFO_DEBUG(QStringLiteral("create dir %1 failed").arg(folder));
    return false;
}

} // namespace

VarnBackupTaskManagerThread::VarnBackupTaskManagerThread(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<CycleCleanInfo>("CycleCleanInfo");
    qRegisterMetaType<varncommonutils::BKState>("varncommonutils::BKState");
}

VarnBackupTaskManagerThread::~VarnBackupTaskManagerThread()
{
    stopRequested = true;
    wait();
    QPointer<VarnBackupAndRestore> running;
    {
        QMutexLocker lock(&workerLock);
        running = worker;
    }
    if (running)
        running->wait();
    // Cleaning threads are children of this object and must not be destroyed while they run.
    for (QThread *cleaning : findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly))
        cleaning->wait();
}

void VarnBackupTaskManagerThread::run()
{
    if (!hasRecentBackup()) {
        VARN_LOG_INFO_DEBUG(QStringLiteral("Start backup after power on"));
        backup();
    }
    while (!stopRequested) {
        if (isBackupTime()) {
            VARN_LOG_INFO_DEBUG(QStringLiteral("plan backup"));
            backup();
        }
        QThread::sleep(1);
    }
}

bool VarnBackupTaskManagerThread::hasRecentBackup()
{
    const QString lastLine = VarnBackupInfo::getInstance()->readLastBackupTime();
    if (lastLine.isEmpty())
        return true; // never backed up here: the first backup is the planned one
    // Either way round: a last success dated after today (the clock was set back) counts as old too.
    // An unreadable line gives an invalid date and a difference of 0.
    const qint64 days = qAbs(VarnClock::today().daysTo(recordedMoment(lastLine).date()));
    return days <= 1;
}

bool VarnBackupTaskManagerThread::isBackupTime()
{
    VarnBackupInfo *record = VarnBackupInfo::getInstance();
    const QTime planned = QTime::fromString(record->backupTime(), autobackupconst::kTimeFormat);
    const QDateTime now = VarnClock::now();
    qDebug() << "seconds to the planned backup:" << now.time().secsTo(planned);

    const QDateTime lastSuccess = recordedMoment(record->readLastBackupTime());
    const bool doneThisMinute = lastSuccess.isValid() && lastSuccess.date() == now.date() &&
                                lastSuccess.time().hour() == now.time().hour() &&
                                lastSuccess.time().minute() == now.time().minute();
    // An invalid planned time has hour and minute -1 and never matches.
    return planned.hour() == now.time().hour() && planned.minute() == now.time().minute() && !backupRunning &&
           !doneThisMinute;
}

bool VarnBackupTaskManagerThread::isServerServiceRunning()
{
    return platform::queryServiceState(autobackupconst::kWebServiceName.toStdString()) ==
           platform::ServiceRunning;
}

BKState VarnBackupTaskManagerThread::checkDiskInfo()
{
    // Each test may overwrite the state of the one before.
    BKState state = varncommonutils::BKSuccess;
    const QString folder = VarnBackupInfo::getInstance()->backupPath();
    if (!createFolder(folder))
        state = varncommonutils::BKCreateDirFailed;
    if (!hasWritePermission(folder))
        return varncommonutils::BKNoPermission; // a missing folder is not writable
    // The whole server data folder must fit; equal sizes pass. A failed free-space query gives 0.
    const quint64 needed = getDirectorySize(VarnUtils::getServerPath().toStdWString());
    const quint64 available = getFreeDiskSpace(folder);
    if (needed > available)
        state = varncommonutils::BKNoSpace;
    return state;
}

bool VarnBackupTaskManagerThread::backup()
{
    if (!isServerServiceRunning())
        return false; // silently: the next poll in the planned minute tries again
    const BKState state = checkDiskInfo();
    if (state != varncommonutils::BKSuccess) {
        emit backupFinishedSignal(state);
        return false;
    }
    const QString folder = VarnBackupInfo::getInstance()->backupPath();
    if (!createFolder(folder))
        return false;

    const QString archivePath = folder + QLatin1Char('/') +
                                VarnClock::now().toString(autobackupconst::kDateTimeFormat) +
                                autobackupconst::kBackupSuffix;
    auto *newWorker = new VarnBackupAndRestore(archivePath, VarnBackupAndRestore::Backup);
    // This thread runs no event loop, so a deleteLater() posted here would never be carried out: the
    // worker object belongs to this object's thread instead, whose loop deletes it once it has finished.
    newWorker->moveToThread(thread());
    connect(newWorker, SIGNAL(backupResult(bool)), this, SLOT(backupResult(bool)));
    connect(newWorker, &QThread::finished, this, &VarnBackupTaskManagerThread::backupFinished);
    connect(newWorker, &QThread::finished, newWorker, &QObject::deleteLater);
    {
        QMutexLocker lock(&workerLock);
        worker = newWorker;
    }
    backupRunning = true;
    newWorker->start();
    return true;
}

void VarnBackupTaskManagerThread::backupResult(bool bResult)
{
    lastBackupResult = bResult;
    VARN_LOG_INFO_DEBUG(QStringLiteral("backupResult:%1").arg(bResult ? 1 : 0));
    // The record carries the moment the result arrives, the end of the backup.
    if (bResult)
        VarnBackupInfo::getInstance()->appendBackupTime(
            VarnClock::now().toString(autobackupconst::kDateTimeFormat));
}

void VarnBackupTaskManagerThread::backupFinished()
{
    const bool succeeded = lastBackupResult;
    lastBackupResult = false; // a worker that ends without a result never counts as a success
    emit backupFinishedSignal(succeeded ? varncommonutils::BKSuccess : varncommonutils::BKFailed);
    // Old backups go only once a new one is whole; a run of failing days keeps what there is.
    if (succeeded)
        startCycleClean();
    backupRunning = false;
}

void VarnBackupTaskManagerThread::startCycleClean()
{
    VarnBackupInfo *record = VarnBackupInfo::getInstance();
    CycleCleanInfo request;
    request.path = record->backupPath();
    request.nameFilters = QStringList{autobackupconst::kBackupNameFilter};
    request.days = record->backupDays();

    auto *cleaner = new VarnBackupFileCycleClean();
    cleaner->setCleanInfo(request);
    auto *cleaning = new QThread(this);
    cleaner->moveToThread(cleaning);
    connect(cleaning, SIGNAL(started()), cleaner, SLOT(doCleanFiles()));
    connect(cleaning, SIGNAL(finished()), cleaner, SLOT(deleteLater()));
    cleaning->start();
}
