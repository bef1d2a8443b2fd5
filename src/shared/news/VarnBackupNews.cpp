/*
 * Carries the outcome of backup attempts to a metrics file and a monitoring URL. The public calls
 * only fill a News and post it to the mailbox; tell() then handles it on the mailbox's thread,
 * measuring the backup's size, writing the metrics and pinging last. The last attempt whose
 * metrics were written is remembered, so that the file can be written again after an off-site
 * round. That copy is shared between threads and guarded by lock, while abortTransfer lets the
 * destructor cut a running ping short.
 */
#include "VarnBackupNews.h"

#include "VarnBackupAttempt.h"
#include "VarnBackupInfo.h"
#include "VarnBackupMetrics.h"
#include "VarnBackupSettings.h"
#include "VarnClock.h"
#include "VarnFileUtils.h"
#include "VarnOffsiteState.h"
#include "VarnServerSettingLog.h"

#include <QFileInfo>

namespace {

constexpr std::chrono::seconds kExitGrace{3};

QString stateText(varncommonutils::BKState state)
{
    switch (state) {
    case varncommonutils::BKSuccess:
        return QStringLiteral("The backup succeeded");
    case varncommonutils::BKNoSpace:
        return QStringLiteral("Not enough free space in the backup folder");
    case varncommonutils::BKNoPermission:
        return QStringLiteral("The backup folder cannot be written");
    case varncommonutils::BKCreateDirFailed:
        return QStringLiteral("The backup folder cannot be created");
    // The general failure shares the text after the switch, which also answers for a value outside
    // the enum.
    case varncommonutils::BKFailed:
        break;
    }
    return QStringLiteral("The backup failed");
}

// The state in words and, for a failure, what failed: the same reason the log and the message box give.
QString outcomeText(const VarnOutcome &outcome)
{
    // Without a reason the reader of a general failure is sent to the log, while a more specific
    // state such as BKNoSpace explains itself. With a reason, both are joined as "state: reason".
    if (outcome.reason.isEmpty())
        return outcome.state == varncommonutils::BKFailed
                   ? QStringLiteral("The backup failed; the program's log says why")
                   : stateText(outcome.state);
    return stateText(outcome.state) + QStringLiteral(": ") + outcome.reason;
}

void logWarning(const QString &text)
{
    VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL, text);
}

} // namespace

VarnBackupNews::VarnBackupNews(std::chrono::milliseconds pingPause)
    : pingPause(pingPause), mailbox([this](News &news) { tell(news); },
                                    [](const News &a, const News &b) {
                                        // Two pieces of news count as the same kind only when
                                        // metricsOnly matches too. Otherwise a metrics rewrite
                                        // after a success, which keeps the kind Success, could
                                        // take the place of that success's waiting ping.
                                        return a.ping.kind == b.ping.kind && a.metricsOnly == b.metricsOnly;
                                    })
{
}

VarnBackupNews::~VarnBackupNews()
{
    // The callback sets the flag that curl's progress function polls, so a transfer still running
    // need not use up its full 30 seconds while the program ends.
    mailbox.close(std::chrono::duration_cast<std::chrono::milliseconds>(kExitGrace),
                  [this] { abortTransfer = true; });
}

void VarnBackupNews::attemptEnded(const VarnBackupAttempt &attempt, const VarnOutcome &outcome,
                                  const QDateTime &endedAt)
{
    News news;
    news.notifyUrl = attempt.settings.notifyUrl;
    news.metricsFile = attempt.settings.metricsFile;
    news.offsitePath = attempt.settings.offsite.path;
    // With neither a URL nor a metrics file there is nobody to tell, and nothing is posted.
    if (news.notifyUrl.isEmpty() && news.metricsFile.isEmpty())
        return;
    news.backupFolder = attempt.backupFolder;
    news.backupPath = attempt.backupPath;
    news.endedAt = endedAt;
    news.ping.kind = outcome.succeeded() ? VarnPingReport::Success : VarnPingReport::Failure;
    news.ping.backup = QFileInfo(attempt.backupPath).fileName();
    // A clock set back during the attempt would give a negative duration: an end 10 seconds before
    // the beginning counts as 0, not -10.
    news.ping.durationSecs = qMax<qint64>(0, attempt.begunAt.secsTo(endedAt));
    news.ping.message = outcomeText(outcome);
    news.failure = outcome.succeeded() ? QString() : outcome.reason;
    mailbox.post(std::move(news));
}

void VarnBackupNews::backupsOverdue(int days)
{
    News news;
    // No attempt is at hand to supply settings, so they are read afresh. metricsFile stays empty,
    // which makes tell() skip the metrics and leave lastAttempt alone.
    news.notifyUrl = VarnBackupSettings::read().notifyUrl;
    if (news.notifyUrl.isEmpty())
        return;
    news.ping.kind = VarnPingReport::Overdue;
    news.ping.message = QStringLiteral("No backup has succeeded for %1 days").arg(days);
    mailbox.post(std::move(news));
}

void VarnBackupNews::offsiteRoundEnded()
{
    News news;
    {
        // lastAttempt is written on the news thread, so it is copied under the lock and changed
        // only in the copy. It is empty until an attempt with a metrics file has been handled in
        // this run of the program.
        std::lock_guard<std::mutex> guard(lock);
        if (!lastAttempt)
            return;
        news = *lastAttempt;
    }
    // Without a URL tell() sends no ping. metricsOnly also keeps it from measuring the backup
    // again, since the copy already holds the size, and from storing this copy, with its cleared
    // URL, as the last attempt.
    news.notifyUrl.clear();
    news.metricsOnly = true;
    mailbox.post(std::move(news));
}

void VarnBackupNews::tell(News &news)
{
    // The size is measured here: a folder backup is walked, which is no work for the scheduler.
    if (news.ping.kind == VarnPingReport::Success && !news.metricsOnly)
        news.ping.sizeBytes = getBackupSize(news.backupPath);
    // The metrics come before the ping because a ping can block for a long time, and the file
    // should not wait for the monitoring server.
    if (!news.metricsFile.isEmpty()) {
        writeMetrics(news);
        if (!news.metricsOnly) {
            std::lock_guard<std::mutex> guard(lock);
            lastAttempt = news;
        }
    }
    if (!news.notifyUrl.isEmpty())
        ping(news);
}

void VarnBackupNews::writeMetrics(const News &news)
{
    VarnBackupFigures figures;
    // The newest success, as the overdue warning counts it: a monitor alerting on its age must agree.
    figures.lastSuccess = VarnBackupInfo::getInstance()->newestSuccess();
    figures.lastAttemptSucceeded = news.ping.kind == VarnPingReport::Success;
    figures.lastAttemptEnd = news.endedAt;
    figures.lastAttemptDurationSecs = news.ping.durationSecs;
    figures.lastAttemptSizeBytes = news.ping.sizeBytes;
    figures.lastAttemptFailure = news.failure;
    // The lag, the newest success and the free space are determined anew at each write, while the
    // attempt's own figures come from news. A rewrite after an off-site round therefore changes
    // only what may have moved since.
    figures.offsiteLagDays = offsiteLagDays(news.backupFolder, news.offsitePath, VarnClock::now());
    figures.backupFolderFreeBytes = getFreeDiskSpace(news.backupFolder);
    QString error;
    if (!writeFileWhole(news.metricsFile, varnmetrics::text(figures), error))
        logWarning(QStringLiteral("The metrics file %1 cannot be written: %2").arg(news.metricsFile, error));
}

void VarnBackupNews::ping(const News &news)
{
    const QString url = varnping::urlFor(news.notifyUrl, news.ping.kind);
    const QString shown = varnping::loggableUrl(url);
    // The body is built once, so both tries send the same report. With the default pause a dead
    // server can hold this thread for about 30 + 10 + 30 = 70 seconds.
    const QByteArray body = varnping::body(news.ping);
    QString error;
    if (varnping::post(url, body, abortTransfer, error))
        return;
    logWarning(QStringLiteral("The ping to %1 failed: %2; it is tried once more").arg(shown, error));
    if (mailbox.pauseUnlessClosing(pingPause))
        return; // the program ends: no second try
    if (!varnping::post(url, body, abortTransfer, error))
        logWarning(QStringLiteral("The ping to %1 failed again: %2; it is given up").arg(shown, error));
}
