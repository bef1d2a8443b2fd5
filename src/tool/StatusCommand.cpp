#include "ToolCommon.h"
#include "ToolOffsite.h"

#include "ServiceState.h"
#include "StatusPerfData.h"
#include "VarnBackupInfo.h"
#include "VarnBackupPlan.h"
#include "VarnBackupShape.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnLastAttempt.h"
#include "VarnPathPlace.h"
#include "VarnServerConfig.h"
#include "VarnUnprovenDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace varntool {

namespace {

const char *const kStatusHelp =
    "Usage: VarnBackupTool status\n"
    "\n"
    "Shows the last successful backup and its age in days, the next planned backup, the backup folder\n"
    "with its free space against what a backup needs, and the state of the web service VarnTomcat.\n"
    "The first line and the exit code follow the convention of monitoring plugins:\n"
    "  0 OK        the last success is less than 2 days old\n"
    "  1 WARNING   it is 2 or more days old, or the newest backup holds an unproven copy of the running\n"
    "              PostgreSQL data (pgsql): until a backup is taken through its backup protocol again;\n"
    "              or the off-site copy (BackUpParameters/offsitepath) is 2 or more days behind or its\n"
    "              last round stopped short\n"
    "  2 CRITICAL  it is 7 or more days old, no backup has succeeded yet, or the backup of the last\n"
    "              success is not in the backup folder (the folder is missing, its disk not mounted);\n"
    "              or the off-site copy is more than 7 days behind\n"
    "  3 UNKNOWN   the arguments are wrong, or the record of successes (backupInfo.log) cannot be read\n"
    "After a \"|\" the first line carries performance data: age (seconds since the last success,\n"
    "warning 2 days, critical 7), size (bytes of the last success's backup), free (bytes free for the\n"
    "backup folder) and offsite_lag (days the off-site copy is behind).\n";

enum StatusCode
{
    StatusOk = 0,
    StatusWarning = 1,
    StatusCritical = 2,
    StatusUnknown = 3
};

constexpr qint64 kWarningDays = 2;
constexpr qint64 kCriticalDays = 7;
constexpr qint64 kLongestBackupSecs = 24 * 60 * 60;

// The next moment the daemon's planned-minute test comes true, read from the setting as the daemon reads it.
QString nextPlanned(const QDateTime &now, const QDateTime &lastSuccess)
{
    const QString planned = VarnServerConfig().getBackupTime();
    const QTime time = varnbackupplan::parsePlannedTime(planned);
    if (!time.isValid())
        return QStringLiteral("none: the planned time '%1' is not a time of day (hh:mm)").arg(planned);
    const QTime today = varnbackupplan::plannedMinuteOn(now.date(), time);
    QDateTime next(now.date(), today);
    const bool doneThatMinute =
        lastSuccess.isValid() && varnbackupplan::minuteOf(lastSuccess) == varnbackupplan::minuteOf(next);
    if (next.addSecs(60) <= now || doneThatMinute) {
        const QDate tomorrow = now.date().addDays(1);
        next = QDateTime(tomorrow, varnbackupplan::plannedMinuteOn(tomorrow, time));
    }
    return next.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// Why the newest whole backup in folder holds an unproven copy of the PostgreSQL data; empty when it does
// not (a backup through the protocol ends the warning).
QString newestUnprovenReason(const QString &folder)
{
    for (const VarnBackupEntry &backup : varnbackupcatalog::listBackups(folder)) {
        if (varnbackupshape::problemsOf(backup.path).isEmpty())
            return varnunproven::reasonIn(backup.path);
    }
    return QString();
}

// The complete backup in folder whose success was recorded at lastSuccess, or an entry with an empty path:
// the record carries the moment a backup ended, its name the moment it began, at most a day before.
VarnBackupEntry backupOf(const QString &folder, const QDateTime &lastSuccess)
{
    for (const VarnBackupEntry &backup : varnbackupcatalog::listBackups(folder)) {
        const qint64 took = backup.stamp.secsTo(lastSuccess);
        if (took >= 0 && took <= kLongestBackupSecs)
            return backup;
    }
    return VarnBackupEntry();
}

QString serviceText()
{
    switch (platform::queryServiceState(varnconst::kWebServiceName.toStdString())) {
    case platform::ServiceRunning:
        return QStringLiteral("running");
    case platform::ServiceStopped:
        return QStringLiteral("not running (backups are skipped until it runs)");
    case platform::ServiceOther:
        return QStringLiteral("starting, stopping or reloading (backups are skipped until it runs)");
    default:
        return QStringLiteral("unknown (its state cannot be queried)");
    }
}

// The state and its first line.
struct Verdict
{
    StatusCode code = StatusOk;
    QString summary;
};

// The state from the last success alone: whether the record tells it, whether there is one, where it
// is, its age in days, and whether its PostgreSQL data is proven.
Verdict backupVerdict(const QDateTime &last, const QString &unreadable, const QString &folder, qint64 age,
                      const VarnBackupEntry &lastBackup)
{
    Verdict verdict;
    if (!unreadable.isEmpty()) {
        // Whether a backup has succeeded cannot be told: never "none" for a record that is there.
        verdict.code = StatusUnknown;
        verdict.summary =
            QStringLiteral("BACKUP UNKNOWN - the backup record %1 cannot be read: %2")
                .arg(QDir::toNativeSeparators(VarnBackupInfo::backupInfoFilePath()), unreadable);
    } else if (!last.isValid()) {
        verdict.code = StatusCritical;
        verdict.summary = QStringLiteral("BACKUP CRITICAL - no backup has succeeded yet");
    } else if (!QDir(folder).exists()) {
        verdict.code = StatusCritical;
        verdict.summary =
            QStringLiteral("BACKUP CRITICAL - the backup folder %1 does not exist (is its disk there?)")
                .arg(folder);
    } else if (lastBackup.path.isEmpty()) {
        verdict.code = StatusCritical;
        verdict.summary =
            QStringLiteral("BACKUP CRITICAL - the last success %1 is not in the backup folder %2")
                .arg(last.toString(varnconst::kDateTimeFormat), folder);
    } else {
        verdict.code = age >= kCriticalDays ? StatusCritical : age >= kWarningDays ? StatusWarning : StatusOk;
        const char *word = verdict.code == StatusCritical  ? "CRITICAL"
                           : verdict.code == StatusWarning ? "WARNING"
                                                           : "OK";
        verdict.summary = QStringLiteral("BACKUP %1 - last success %2, %3 day(s) ago")
                              .arg(QLatin1String(word), last.toString(varnconst::kDateTimeFormat))
                              .arg(age);
        const QString unproven = newestUnprovenReason(folder);
        if (!unproven.isEmpty() && verdict.code == StatusOk) {
            verdict.code = StatusWarning;
            verdict.summary =
                QStringLiteral("BACKUP WARNING - last success %1, but its PostgreSQL data is an "
                               "unproven file copy: %2")
                    .arg(last.toString(varnconst::kDateTimeFormat), unproven);
        } else if (!unproven.isEmpty()) {
            verdict.summary += QStringLiteral("; its PostgreSQL data is an unproven file copy: ") + unproven;
        }
    }
    return verdict;
}

// Raises the state when the off-site copy lags or its last round failed, and says so.
void raiseForOffsite(const OffsiteSummary &offsite, Verdict &verdict)
{
    // One day behind while the last round did not fail is the copy of the newest backup still under
    // way (it starts after each success); a failed round or a second day is a warning.
    const StatusCode behind = offsite.lagDays > kCriticalDays                         ? StatusCritical
                              : offsite.lagDays > 1 || !offsite.lastFailure.isEmpty() ? StatusWarning
                                                                                      : StatusOk;
    if (behind > verdict.code) {
        verdict.code = behind;
        verdict.summary.replace(QRegularExpression(QStringLiteral("^BACKUP \\w+")),
                                behind == StatusCritical ? QStringLiteral("BACKUP CRITICAL")
                                                         : QStringLiteral("BACKUP WARNING"));
    }
    if (behind != StatusOk)
        verdict.summary +=
            QStringLiteral("; the off-site copy is %1 day(s) behind").arg(offsite.lagDays) +
            (offsite.lastFailure.isEmpty() ? QString() : QStringLiteral(": ") + offsite.lastFailure);
}

} // namespace

int runStatus(const QStringList &arguments, ToolOutput &output)
{
    if (wantsHelp(arguments)) {
        output.out << kStatusHelp;
        return ExitOk;
    }
    if (!arguments.isEmpty()) {
        output.error(QStringLiteral("status takes no arguments; see 'VarnBackupTool status --help'"));
        return StatusUnknown;
    }

    const QDateTime now = VarnClock::now();
    QString unreadable;
    const QDateTime last = lastRecordedSuccess(&unreadable);
    const QString folder = backupFolder();
    // Calendar days either way, as the daemon counts them: a success dated after today is old too.
    const qint64 age = last.isValid() ? qAbs(last.date().daysTo(now.date())) : -1;
    const VarnBackupEntry lastBackup = last.isValid() ? backupOf(folder, last) : VarnBackupEntry();
    Verdict verdict = backupVerdict(last, unreadable, folder, age, lastBackup);
    // The off-site copy only ever raises the state, from what the program kept of its last round.
    const OffsiteSummary offsite = offsiteSummary(folder, now);
    if (offsite.configured && last.isValid())
        raiseForOffsite(offsite, verdict);

    const quint64 needed = backupSpaceNeeded();
    // A folder the daemon has not made yet lies on the volume of its nearest existing parent.
    const quint64 free = getFreeDiskSpace(nearestExistingPath(folder));

    StatusFigures figures;
    figures.ageSecs = last.isValid() ? qAbs(last.secsTo(now)) : -1;
    figures.sizeBytes = lastBackup.path.isEmpty() ? 0 : getBackupSize(lastBackup.path);
    figures.freeBytes = free;
    figures.offsiteLagDays = offsite.configured ? offsite.lagDays : 0;
    output.out << verdict.summary << " | " << statusPerfData(figures) << '\n';
    output.out
        << "Last success:         "
        << (last.isValid()
                ? QStringLiteral("%1 (%2 day(s) ago)").arg(last.toString(varnconst::kDateTimeFormat)).arg(age)
            : unreadable.isEmpty()
                ? QStringLiteral("none recorded in backupInfo.log")
                : QStringLiteral("unknown: backupInfo.log cannot be read (%1)").arg(unreadable))
        << '\n';
    const VarnLastAttempt attempt = VarnLastAttempt::read();
    if (attempt.endedAt.isValid())
        output.out << "Last attempt:         " << attempt.endedAt.toString(varnconst::kDateTimeFormat)
                   << (attempt.succeeded ? QStringLiteral(", succeeded")
                                         : QStringLiteral(", failed: ") + attempt.reason)
                   << '\n';
    output.out << "Next planned backup:  " << nextPlanned(now, last) << '\n';
    output.out << "Backup folder:        " << folder
               << (QDir(folder).exists() ? QString() : QStringLiteral(" (does not exist yet)")) << '\n';
    output.out << "Free space:           " << humanSize(free) << ", a backup needs " << humanSize(needed)
               << (free >= needed ? QStringLiteral(" (enough)") : QStringLiteral(" (NOT ENOUGH)")) << '\n';
    if (offsite.configured)
        output.out << "Off-site copy:        " << offsiteStatusText(offsite) << '\n';
    output.out << "Web service " << varnconst::kWebServiceName << ":  " << serviceText() << '\n';
    return verdict.code;
}

} // namespace varntool
