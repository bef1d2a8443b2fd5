#include "VarnBackupTaskManagerThread.h"

#include "VarnBackupInfo.h"
#include "VarnBackupNews.h"
#include "VarnBackupPlan.h"
#include "VarnBackupRoute.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnServerSettingLog.h"

#include <QDateTime>
#include <QDebug>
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

} // namespace

VarnBackupTaskManagerThread::VarnBackupTaskManagerThread(QObject *parent)
    : QThread(parent), attemptRoute(std::make_unique<VarnBackupRoute>())
{
    qRegisterMetaType<varncommonutils::BKState>("varncommonutils::BKState");
    qRegisterMetaType<VarnOutcome>("VarnOutcome");
    connect(attemptRoute.get(), &VarnBackupRoute::attemptEnded, this,
            &VarnBackupTaskManagerThread::attemptEnded);
    connect(attemptRoute.get(), &VarnBackupRoute::offsiteBehind, this,
            &VarnBackupTaskManagerThread::offsiteBehindSignal);
}

VarnBackupTaskManagerThread::~VarnBackupTaskManagerThread()
{
    stop();
    wait();
    attemptRoute.reset(); // waits for the worker, the retention passes and the off-site round
}

void VarnBackupTaskManagerThread::stop()
{
    stopRequested = true;
    attemptRoute->stop();
}

bool VarnBackupTaskManagerThread::isBusy() const
{
    return isRunning() || attemptRoute->isBusy();
}

bool VarnBackupTaskManagerThread::requestBackup(const QString &kind)
{
    QMutexLocker lock(&requestLock);
    if (requestPending || attemptRoute->isBusy() || stopRequested)
        return false;
    requestPending = true;
    requestedKind = kind;
    return true;
}

bool VarnBackupTaskManagerThread::takeRequest(QString &kind)
{
    QMutexLocker lock(&requestLock);
    if (!requestPending)
        return false;
    requestPending = false;
    kind = requestedKind;
    return true;
}

void VarnBackupTaskManagerThread::run()
{
    runningSince = VarnClock::now();
    if (!hasRecentBackup()) {
        VARN_LOG_INFO_DEBUG(QStringLiteral("Start backup after power on"));
        backup();
    }
    while (!stopRequested) {
        QString askedKind;
        if (takeRequest(askedKind)) {
            VARN_LOG_INFO_DEBUG(QStringLiteral("backup asked for now"));
            backup(&askedKind);
        }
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
    if (attemptRoute->isBusy())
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
    if (overdueWarnedOn == now.date() || attemptRoute->isBusy())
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
    attemptRoute->news().backupsOverdue(static_cast<int>(days));
}

VarnBackupAttempt VarnBackupTaskManagerThread::takeAttempt(const QDateTime &now) const
{
    // Every setting from one reading of serverconfig.ini, the plan in force from the record.
    const VarnBackupPlanInForce plan = VarnBackupInfo::getInstance()->plan();
    return VarnBackupAttempt::begin(VarnBackupSettings::read(), plan.backupPath, plan.backupDays, now);
}

bool VarnBackupTaskManagerThread::backup(const QString *askedKind)
{
    const QDateTime now = VarnClock::now();
    const QDateTime minute = varnbackupplan::minuteOf(now);
    // One picture of the settings for the whole attempt: a save while it runs counts from the next one.
    VarnBackupAttempt attempt = takeAttempt(now);
    if (askedKind) {
        attempt.askedFor = true;
        if (!askedKind->isEmpty())
            attempt.settings.backupType = *askedKind == QLatin1String("folder")
                                              ? varnconst::kFolderBackupType
                                              : varnconst::kArchiveBackupType;
    }
    const VarnBackupRoute::Begun begun = attemptRoute->begin(attempt);
    if (askedKind && begun != VarnBackupRoute::Started && begun != VarnBackupRoute::Refused) {
        emit requestedAttemptEnded(begun, attempt.backupPath,
                                   VarnOutcome::failure(varncommonutils::BKFailed, {}), QString());
        return false;
    }
    switch (begun) {
    case VarnBackupRoute::ServiceDown:
        // The next poll in the planned minute tries again; one line a minute says why nothing happens.
        if (serviceWaitLoggedMinute != minute) {
            VARN_LOG_INFO_DEBUG(QStringLiteral("The web service %1 is not running: the backup waits for it")
                                    .arg(varnconst::kWebServiceName));
            serviceWaitLoggedMinute = minute;
        }
        return false;
    case VarnBackupRoute::Busy:
        if (busyLoggedMinute != minute) {
            VARN_LOG_INFO_DEBUG(
                QStringLiteral("Another backup attempt runs (VarnBackupTool): the backup waits "
                               "for it"));
            busyLoggedMinute = minute;
        }
        return false;
    case VarnBackupRoute::Stopping:
        return false;
    case VarnBackupRoute::Refused:
    case VarnBackupRoute::Started:
        break;
    }
    if (!attempt.askedFor)
        attemptedMinute = minute;
    return begun == VarnBackupRoute::Started;
}

void VarnBackupTaskManagerThread::attemptEnded(const VarnBackupAttempt &attempt, const VarnOutcome &outcome,
                                               const QString &unproven)
{
    if (!unproven.isEmpty()) {
        const QDate today = VarnClock::today();
        if (unprovenShownOn != today) {
            unprovenShownOn = today;
            emit databaseUnprovenSignal(unproven);
        }
    }
    emit backupFinishedSignal(outcome.state);
    emit backupOutcomeSignal(outcome);
    if (attempt.askedFor)
        emit requestedAttemptEnded(VarnBackupRoute::Started, attempt.backupPath, outcome, unproven);
}
