#include "VarnBackupRoute.h"

#include "DiskInfo.h"
#include "ServiceState.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupFileCycleClean.h"
#include "VarnBackupInfo.h"
#include "VarnBackupNews.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnLastAttempt.h"
#include "VarnOffsiteCopy.h"
#include "VarnServerSettingLog.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

// The backup folder itself is created when missing, never the folders above it: a missing parent is most
// often a drive that is not connected, and backups written in its place would fill the system disk.
VarnOutcome createBackupFolder(const QString &folder)
{
    const QFileInfo entry(folder);
    if (entry.isDir())
        return VarnOutcome::success();
    // Something else under its name is never replaced: a user's file, a link that leads nowhere.
    if (entry.exists() || entry.isSymLink())
        return VarnOutcome::failure(
            varncommonutils::BKCreateDirFailed,
            entry.isFile() && !entry.isSymLink()
                ? QStringLiteral("the backup folder %1 is a file, not a folder").arg(folder)
                : QStringLiteral("the backup folder %1 is not a folder").arg(folder));
    if (QDir().mkdir(folder))
        return VarnOutcome::success();
    VARN_LOG_INFO_DEBUG(QStringLiteral("create dir %1 failed").arg(folder));
    const QString parent = QFileInfo(folder).absolutePath();
    const QFileInfo above(parent);
    QString why;
    if (above.isDir() && platform::isReadOnlyVolume(parent.toStdWString()))
        why = QStringLiteral("the backup folder %1 cannot be created in %2: its disk is read-only")
                  .arg(folder, parent);
    else if (above.isDir())
        why = QStringLiteral("the backup folder %1 cannot be created in %2").arg(folder, parent);
    else if (above.exists() || above.isSymLink())
        why = QStringLiteral("the backup folder %1 cannot be created: %2 above it is not a folder")
                  .arg(folder, parent);
    else
        why = QStringLiteral(
                  "the backup folder %1 cannot be created: the folder above it, %2, is missing (is its "
                  "drive connected?)")
                  .arg(folder, parent);
    return VarnOutcome::failure(varncommonutils::BKCreateDirFailed, why);
}

} // namespace

VarnBackupRoute::VarnBackupRoute(QObject *parent)
    : QObject(parent), newsOut(std::make_unique<VarnBackupNews>())
{
    qRegisterMetaType<CycleCleanInfo>("CycleCleanInfo");
    qRegisterMetaType<VarnOutcome>("VarnOutcome");
    qRegisterMetaType<VarnBackupAttempt>("VarnBackupAttempt");
    offsiteCopy = std::make_unique<VarnOffsiteCopy>([this](int days) { emit offsiteBehind(days); },
                                                    [this] {
                                                        newsOut->offsiteRoundEnded();
                                                        emit offsiteRoundEnded();
                                                    });
}

VarnBackupRoute::~VarnBackupRoute()
{
    offsiteCopy.reset(); // a running round stops; it is taken up again after the next success
    stop();
    QPointer<VarnBackupAndRestore> running;
    {
        QMutexLocker lock(&workerLock);
        running = worker;
    }
    if (running) {
        running->requestStop();
        running->wait();
    }
    // Cleaning threads are children of this object and must not be destroyed while they run.
    for (QThread *cleaning : findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly))
        cleaning->wait();
}

void VarnBackupRoute::stop()
{
    stopRequested = true;
    QMutexLocker lock(&workerLock);
    if (worker)
        worker->requestStop();
}

bool VarnBackupRoute::isServerServiceRunning()
{
    return platform::queryServiceState(varnconst::kWebServiceName.toStdString()) == platform::ServiceRunning;
}

VarnOutcome VarnBackupRoute::checkDiskInfo(const VarnBackupAttempt &attempt)
{
    const QString &folder = attempt.backupFolder;
    const VarnOutcome created = createBackupFolder(folder);
    if (!created.succeeded())
        return created;
    // The folder's permissions may allow writing where its disk takes no writes at all.
    if (platform::isReadOnlyVolume(folder.toStdWString()))
        return VarnOutcome::failure(
            varncommonutils::BKNoPermission,
            QStringLiteral("the backup folder %1 is on a read-only disk").arg(folder));
    if (!hasWritePermission(folder))
        return VarnOutcome::failure(varncommonutils::BKNoPermission,
                                    QStringLiteral("the backup folder %1 cannot be written").arg(folder));
    // What a backup takes must fit: the server's data items by their space on disk, never the backups
    // kept (the default backup folder lies inside the server data folder). Equal sizes pass.
    std::uint64_t available = 0;
    if (!platform::freeDiskBytes(folder.toStdWString(), available))
        return VarnOutcome::failure(
            varncommonutils::BKFailed,
            QStringLiteral("the free space of the disk of the backup folder %1 cannot be read").arg(folder));
    const quint64 needed = getBackupItemsSize(folder, attempt.server);
    if (needed > available)
        return VarnOutcome::failure(varncommonutils::BKNoSpace,
                                    QStringLiteral("the backup needs %1 bytes, the disk of %2 has %3 free")
                                        .arg(needed)
                                        .arg(folder)
                                        .arg(available));
    return VarnOutcome::success();
}

VarnBackupRoute::Begun VarnBackupRoute::begin(const VarnBackupAttempt &attempt)
{
    // One attempt of this process at a time; a second caller is told so at once.
    QMutexLocker beginning(&beginLock);
    if (stopRequested)
        return Stopping;
    if (attemptRunning)
        return Busy;
    emit progress(QStringLiteral("checking the web service %1").arg(varnconst::kWebServiceName));
    if (!isServerServiceRunning())
        return ServiceDown;
    // Another process's attempt (the program's, or VarnBackupTool's while the program did not run).
    switch (attemptLock.tryLock()) {
    case platform::MachineLock::Taken:
        break;
    case platform::MachineLock::HeldElsewhere:
        return Busy;
    case platform::MachineLock::Failed:
        // Never a day without backups for a lock that cannot be set up: the single-instance guard still
        // keeps two programs apart.
        VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL,
                    QStringLiteral("The backup goes on without the attempt lock: %1")
                        .arg(QString::fromStdString(attemptLock.errorText())));
        break;
    }
    attemptRunning = true;
    emit progress(
        QStringLiteral("checking the backup folder %1 and its free space").arg(attempt.backupFolder));
    const VarnOutcome checked = checkDiskInfo(attempt);
    if (!checked.succeeded()) {
        report(attempt, checked, QString());
        attemptLock.unlock();
        attemptRunning = false;
        return Refused;
    }

    // A stop asked for during the checks: no worker begins. The lock orders this against stop().
    QMutexLocker startLock(&workerLock);
    if (stopRequested) {
        attemptLock.unlock();
        attemptRunning = false;
        return Stopping;
    }
    runningAttempt = attempt;
    auto *newWorker = new VarnBackupAndRestore(attempt);
    // The calling thread may run no event loop, so a deleteLater() posted there would never be carried
    // out: the worker object belongs to this object's thread instead, whose loop deletes it once finished.
    newWorker->moveToThread(thread());
    connect(newWorker, &VarnBackupAndRestore::databaseUnproven, this, &VarnBackupRoute::databaseUnproven);
    connect(newWorker, &VarnBackupAndRestore::backupFailed, this, &VarnBackupRoute::backupFailed);
    connect(newWorker, SIGNAL(backupResult(bool)), this, SLOT(backupResult(bool)));
    connect(newWorker, &QThread::finished, this, &VarnBackupRoute::backupFinished);
    connect(newWorker, &QThread::finished, newWorker, &QObject::deleteLater);
    worker = newWorker;
    emit progress(QStringLiteral("writing the %1 backup %2")
                      .arg(attempt.folderKind() ? QStringLiteral("folder") : QStringLiteral("archive"),
                           attempt.backupPath));
    newWorker->start();
    return Started;
}

void VarnBackupRoute::databaseUnproven(const QString &reason)
{
    unprovenReason = reason;
}

void VarnBackupRoute::backupFailed(const QString &reason)
{
    failureReason = reason;
}

void VarnBackupRoute::backupResult(bool bResult)
{
    lastBackupResult = bResult;
    resultUnproven = bResult ? unprovenReason : QString();
    unprovenReason.clear();
    // A success with an unproven database copy is never logged as a plain one.
    if (!resultUnproven.isEmpty())
        VARN_LOG_AT(
            log4cplus::WARN_LOG_LEVEL,
            QStringLiteral("backupResult:1 unproven: the backup holds the other items, but its pgsql is "
                           "an unproven copy (%1)")
                .arg(resultUnproven));
    else
        VARN_LOG_INFO_DEBUG(QStringLiteral("backupResult:%1").arg(bResult ? 1 : 0));
    if (!bResult && failureReason.isEmpty())
        failureReason = QStringLiteral("the backup stopped without saying why");
    // The record carries the moment the result arrives, the end of the backup.
    if (bResult)
        VarnBackupInfo::getInstance()->appendBackupTime(
            VarnClock::now().toString(varnconst::kDateTimeFormat));
}

void VarnBackupRoute::backupFinished()
{
    const bool succeeded = lastBackupResult;
    lastBackupResult = false; // a worker that ends without a result never counts as a success
    QString reason = failureReason;
    failureReason.clear();
    const QString unproven = succeeded ? resultUnproven : QString();
    resultUnproven.clear();
    if (!succeeded && reason.isEmpty())
        reason = QStringLiteral("the backup ended without a result");
    const VarnBackupAttempt ended = runningAttempt;
    report(ended,
           succeeded ? VarnOutcome::success() : VarnOutcome::failure(varncommonutils::BKFailed, reason),
           unproven);
    // Old backups go only once a new one is whole; a run of failing days keeps what there is.
    if (succeeded) {
        emit progress(QStringLiteral("removing the backups past their retention"));
        startCycleClean(ended);
        if (!ended.settings.offsite.path.trimmed().isEmpty())
            emit progress(QStringLiteral("copying the backups to the off-site target %1")
                              .arg(ended.settings.offsite.path));
        offsiteCopy->start(ended.backupFolder, ended.settings.offsite);
    }
    // The attempt's own work is done: another one may begin, here or in another process.
    attemptLock.unlock();
    attemptRunning = false;
}

void VarnBackupRoute::report(const VarnBackupAttempt &attempt, const VarnOutcome &outcome,
                             const QString &unproven)
{
    if (!outcome.succeeded())
        VARN_LOG_ERROR(QStringLiteral("The backup %1 failed: %2").arg(attempt.backupPath, outcome.reason));
    const VarnLastAttempt last{VarnClock::now(), outcome.succeeded(), outcome.reason};
    QString error;
    if (!last.write(error))
        VARN_LOG_ERROR(QStringLiteral("The outcome of the last attempt cannot be kept: %1").arg(error));
    newsOut->attemptEnded(attempt, outcome, VarnClock::now());
    emit attemptEnded(attempt, outcome, unproven);
}

void VarnBackupRoute::startCycleClean(const VarnBackupAttempt &attempt)
{
    CycleCleanInfo request;
    request.path = attempt.backupFolder;
    request.nameFilters = QStringList{varnconst::kBackupNameFilter};
    request.days = attempt.retentionDays;
    request.keepWeekly = attempt.settings.keepWeekly;
    request.keepMonthly = attempt.settings.keepMonthly;
    request.keepPath = attempt.backupPath;

    auto *cleaner = new VarnBackupFileCycleClean();
    cleaner->setCleanInfo(request);
    auto *cleaning = new QThread(this);
    cleaner->moveToThread(cleaning);
    connect(cleaning, SIGNAL(started()), cleaner, SLOT(doCleanFiles()));
    connect(cleaning, SIGNAL(finished()), cleaner, SLOT(deleteLater()));
    // A finished pass's thread object goes too: a daemon that runs for years would keep one per day.
    connect(cleaning, &QThread::finished, cleaning, &QObject::deleteLater);
    cleaning->start();
}
