#include "VarnBackupTaskManagerThread.h"

#include "DiskInfo.h"
#include "ServiceState.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupFileCycleClean.h"
#include "VarnBackupInfo.h"
#include "VarnBackupNews.h"
#include "VarnBackupPlan.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnLastAttempt.h"
#include "VarnOffsiteCopy.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

using varncommonutils::BKState;

// The once-a-second countdown to the planned minute; off unless QT_LOGGING_RULES turns it on
// ("varn.scheduler.poll.debug=true").
Q_LOGGING_CATEGORY(lcSchedulerPoll, "varn.scheduler.poll", QtWarningMsg)

namespace {

constexpr int kOverdueDays = 2;

// The moment a backupInfo.log line records; invalid for a blank or edited line.
QDateTime recordedMoment(const QString &line)
{
    return QDateTime::fromString(line.trimmed(), varnconst::kDateTimeFormat);
}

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

VarnBackupTaskManagerThread::VarnBackupTaskManagerThread(QObject *parent)
    : QThread(parent), news(std::make_unique<VarnBackupNews>())
{
    qRegisterMetaType<CycleCleanInfo>("CycleCleanInfo");
    qRegisterMetaType<varncommonutils::BKState>("varncommonutils::BKState");
    qRegisterMetaType<VarnOutcome>("VarnOutcome");
    offsiteCopy = std::make_unique<VarnOffsiteCopy>([this](int days) { emit offsiteBehindSignal(days); },
                                                    [this] { news->offsiteRoundEnded(); });
}

VarnBackupTaskManagerThread::~VarnBackupTaskManagerThread()
{
    offsiteCopy.reset(); // a running round stops; it is taken up again after the next success
    stop();
    wait();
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

void VarnBackupTaskManagerThread::stop()
{
    stopRequested = true;
    QMutexLocker lock(&workerLock);
    if (worker)
        worker->requestStop();
}

void VarnBackupTaskManagerThread::run()
{
    runningSince = VarnClock::now();
    if (!hasRecentBackup()) {
        VARN_LOG_INFO_DEBUG(QStringLiteral("Start backup after power on"));
        backup();
    }
    while (!stopRequested) {
        const QDateTime now = VarnClock::now();
        if (isPlannedMinute(now))
            warnIfOverdue(now);
        if (isBackupTime()) {
            const QDateTime minute = varnbackupplan::minuteOf(now);
            if (announcedMinute != minute) {
                VARN_LOG_INFO_DEBUG(QStringLiteral("plan backup"));
                announcedMinute = minute;
            }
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

bool VarnBackupTaskManagerThread::isPlannedMinute(const QDateTime &now) const
{
    const QTime planned = varnbackupplan::plannedMinuteOn(
        now.date(), varnbackupplan::parsePlannedTime(VarnBackupInfo::getInstance()->backupTime()));
    // An invalid planned time has hour and minute -1 and never matches.
    return planned.hour() == now.time().hour() && planned.minute() == now.time().minute();
}

bool VarnBackupTaskManagerThread::isBackupTime()
{
    VarnBackupInfo *record = VarnBackupInfo::getInstance();
    const QDateTime now = VarnClock::now();
    qCDebug(lcSchedulerPoll) << "seconds to the planned backup:"
                             << now.time().secsTo(varnbackupplan::parsePlannedTime(record->backupTime()));
    if (!isPlannedMinute(now))
        return false;
    // The running flag before the record: a worker that ends between the two reads has written its line
    // by the time its flag is cleared, while the other order could see neither.
    if (backupRunning)
        return false;
    if (attemptedMinute == varnbackupplan::minuteOf(now))
        return false; // failed in this minute already: the next chance is the next planned minute
    // The success recorded last, not the newest: after the clock was set back the planned minute comes
    // again, and only a success in it, the last one recorded, says it is done.
    const QDateTime lastSuccess = record->lastSuccess();
    const bool doneThisMinute =
        lastSuccess.isValid() && varnbackupplan::minuteOf(lastSuccess) == varnbackupplan::minuteOf(now);
    return !doneThisMinute;
}

void VarnBackupTaskManagerThread::warnIfOverdue(const QDateTime &now)
{
    // A backup under way may end the wait; it is judged once it has finished, while the minute lasts.
    if (overdueWarnedOn == now.date() || backupRunning)
        return;
    // The newest success on any line, not the last line: one appended while the clock was set back is
    // older than the line before it.
    const QDateTime lastSuccess = VarnBackupInfo::getInstance()->newestSuccess();
    // Without any success, the days this program has been waiting for one count.
    const QDate since = lastSuccess.isValid() ? lastSuccess.date() : runningSince.date();
    const qint64 days = since.daysTo(now.date());
    if (days < kOverdueDays)
        return;
    overdueWarnedOn = now.date();
    VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL, QStringLiteral("No backup has succeeded for %1 days").arg(days));
    emit backupOverdueSignal(static_cast<int>(days));
    news->backupsOverdue(static_cast<int>(days));
}

bool VarnBackupTaskManagerThread::isServerServiceRunning()
{
    return platform::queryServiceState(varnconst::kWebServiceName.toStdString()) == platform::ServiceRunning;
}

VarnBackupAttempt VarnBackupTaskManagerThread::takeAttempt(const QDateTime &now) const
{
    // Every setting from one reading of serverconfig.ini, the plan in force from the record.
    const VarnBackupPlanInForce plan = VarnBackupInfo::getInstance()->plan();
    return VarnBackupAttempt::begin(VarnBackupSettings::read(), plan.backupPath, plan.backupDays, now);
}

VarnOutcome VarnBackupTaskManagerThread::checkDiskInfo(const VarnBackupAttempt &attempt)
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

bool VarnBackupTaskManagerThread::backup()
{
    const QDateTime minute = varnbackupplan::minuteOf(VarnClock::now());
    if (!isServerServiceRunning()) {
        // The next poll in the planned minute tries again; one line a minute says why nothing happens.
        if (serviceWaitLoggedMinute != minute) {
            VARN_LOG_INFO_DEBUG(QStringLiteral("The web service %1 is not running: the backup waits for it")
                                    .arg(varnconst::kWebServiceName));
            serviceWaitLoggedMinute = minute;
        }
        return false;
    }
    attemptedMinute = minute;
    // One picture of the settings for the whole attempt: a save while it runs counts from the next one.
    const VarnBackupAttempt attempt = takeAttempt(VarnClock::now());
    const VarnOutcome checked = checkDiskInfo(attempt);
    if (!checked.succeeded()) {
        reportOutcome(attempt, checked);
        return false;
    }

    // A stop asked for during the checks: no worker begins. The lock orders this against stop().
    QMutexLocker startLock(&workerLock);
    if (stopRequested)
        return false;
    runningAttempt = attempt;
    auto *newWorker = new VarnBackupAndRestore(attempt);
    // This thread runs no event loop, so a deleteLater() posted here would never be carried out: the
    // worker object belongs to this object's thread instead, whose loop deletes it once it has finished.
    newWorker->moveToThread(thread());
    connect(newWorker, &VarnBackupAndRestore::databaseUnproven, this,
            &VarnBackupTaskManagerThread::databaseUnproven);
    connect(newWorker, &VarnBackupAndRestore::backupFailed, this, &VarnBackupTaskManagerThread::backupFailed);
    connect(newWorker, SIGNAL(backupResult(bool)), this, SLOT(backupResult(bool)));
    connect(newWorker, &QThread::finished, this, &VarnBackupTaskManagerThread::backupFinished);
    connect(newWorker, &QThread::finished, newWorker, &QObject::deleteLater);
    worker = newWorker;
    backupRunning = true;
    newWorker->start();
    return true;
}

void VarnBackupTaskManagerThread::databaseUnproven(const QString &reason)
{
    unprovenReason = reason;
}

void VarnBackupTaskManagerThread::backupFailed(const QString &reason)
{
    failureReason = reason;
}

void VarnBackupTaskManagerThread::backupResult(bool bResult)
{
    lastBackupResult = bResult;
    const QString unproven = unprovenReason;
    unprovenReason.clear();
    // A success with an unproven database copy is never logged as a plain one.
    if (bResult && !unproven.isEmpty()) {
        VARN_LOG_AT(
            log4cplus::WARN_LOG_LEVEL,
            QStringLiteral("backupResult:1 unproven: the backup holds the other items, but its pgsql is "
                           "an unproven copy (%1)")
                .arg(unproven));
        const QDate today = VarnClock::today();
        if (unprovenShownOn != today) {
            unprovenShownOn = today;
            emit databaseUnprovenSignal(unproven);
        }
    } else {
        VARN_LOG_INFO_DEBUG(QStringLiteral("backupResult:%1").arg(bResult ? 1 : 0));
    }
    if (!bResult && failureReason.isEmpty())
        failureReason = QStringLiteral("the backup stopped without saying why");
    // The record carries the moment the result arrives, the end of the backup.
    if (bResult)
        VarnBackupInfo::getInstance()->appendBackupTime(
            VarnClock::now().toString(varnconst::kDateTimeFormat));
}

void VarnBackupTaskManagerThread::backupFinished()
{
    const bool succeeded = lastBackupResult;
    lastBackupResult = false; // a worker that ends without a result never counts as a success
    QString reason = failureReason;
    failureReason.clear();
    if (!succeeded && reason.isEmpty())
        reason = QStringLiteral("the backup ended without a result");
    reportOutcome(runningAttempt, succeeded ? VarnOutcome::success()
                                            : VarnOutcome::failure(varncommonutils::BKFailed, reason));
    // Old backups go only once a new one is whole; a run of failing days keeps what there is.
    if (succeeded) {
        startCycleClean(runningAttempt);
        offsiteCopy->start(runningAttempt.backupFolder, runningAttempt.settings.offsite);
    }
    backupRunning = false;
}

void VarnBackupTaskManagerThread::reportOutcome(const VarnBackupAttempt &attempt, const VarnOutcome &outcome)
{
    if (!outcome.succeeded())
        VARN_LOG_ERROR(QStringLiteral("The backup %1 failed: %2").arg(attempt.backupPath, outcome.reason));
    const VarnLastAttempt last{VarnClock::now(), outcome.succeeded(), outcome.reason};
    QString error;
    if (!last.write(error))
        VARN_LOG_ERROR(QStringLiteral("The outcome of the last attempt cannot be kept: %1").arg(error));
    emit backupFinishedSignal(outcome.state);
    emit backupOutcomeSignal(outcome);
    news->attemptEnded(attempt, outcome, VarnClock::now());
}

void VarnBackupTaskManagerThread::startCycleClean(const VarnBackupAttempt &attempt)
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
