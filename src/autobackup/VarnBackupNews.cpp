/*
 * Delivers news of backup attempts, overdue backups and off-site rounds to a metrics file and a
 * ping URL on one worker thread, so that callers do not wait for the disk or the network. The
 * public calls fill a News and hand it to post(), which queues it and starts the worker when first
 * needed; run() takes entries from the front and tell() delivers them. The mutex guards the queue,
 * the closing and finished flags and the last attempt. The destructor lets the queue drain for a
 * short time, then aborts transfers and joins the worker.
 */
#include "VarnBackupNews.h"

#include "VarnBackupAttempt.h"
#include "VarnBackupInfo.h"
#include "VarnBackupMetrics.h"
#include "VarnClock.h"
#include "VarnFileUtils.h"
#include "VarnOffsiteState.h"
#include "VarnServerConfig.h"
#include "VarnServerSettingLog.h"

#include <QFileInfo>

namespace {

constexpr std::chrono::seconds kExitGrace{3};

QString outcomeText(varncommonutils::BKState state)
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
    case varncommonutils::BKFailed:
        break;
    }
    return QStringLiteral("The backup failed; the program's log says why");
}

void logWarning(const QString &text)
{
    VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL, text);
}

} // namespace

VarnBackupNews::VarnBackupNews(std::chrono::milliseconds pingPause) : pingPause(pingPause) {}

VarnBackupNews::~VarnBackupNews()
{
    {
        std::unique_lock<std::mutex> guard(lock);
        closing = true;
        wake.notify_all();
        // The wait gives up the lock, which run() needs to empty the queue and set finished.
        // Without a worker there is nothing to wait for.
        idle.wait_for(guard, kExitGrace, [this] { return finished || !worker.joinable(); });
    }
    // Set only after the grace time, since run() also stops on it and leaves what is still queued.
    // It must come before the join, which has no time limit of its own.
    abortTransfer = true;
    if (worker.joinable())
        worker.join();
}

void VarnBackupNews::attemptEnded(const VarnBackupAttempt &attempt, varncommonutils::BKState state,
                                  const QDateTime &endedAt)
{
    const VarnServerConfig config;
    News news;
    news.notifyUrl = config.getNotifyUrl();
    news.metricsFile = config.getMetricsFile();
    // With neither output configured nothing is queued, so no worker is started.
    if (news.notifyUrl.isEmpty() && news.metricsFile.isEmpty())
        return;
    news.backupFolder = attempt.backupFolder;
    news.backupPath = attempt.backupPath;
    news.endedAt = endedAt;
    news.ping.kind = state == varncommonutils::BKSuccess ? VarnPingReport::Success : VarnPingReport::Failure;
    news.ping.backup = QFileInfo(attempt.backupPath).fileName();
    // A clock set back during the backup would give a negative time: begun at 10:00:05 and ended
    // at 10:00:00 is -5, reported as 0.
    news.ping.durationSecs = qMax<qint64>(0, attempt.begunAt.secsTo(endedAt));
    news.ping.message = outcomeText(state);
    post(std::move(news));
}

void VarnBackupNews::backupsOverdue(int days)
{
    News news;
    // The metrics file stays empty in this news, so tell() only pings.
    news.notifyUrl = VarnServerConfig().getNotifyUrl();
    if (news.notifyUrl.isEmpty())
        return;
    news.ping.kind = VarnPingReport::Overdue;
    news.ping.message = QStringLiteral("No backup has succeeded for %1 days").arg(days);
    post(std::move(news));
}

void VarnBackupNews::offsiteRoundEnded()
{
    News news;
    {
        std::lock_guard<std::mutex> guard(lock);
        // tell() fills this once an attempt's metrics were handled; before that there are no
        // figures to refresh.
        if (!lastAttempt)
            return;
        news = *lastAttempt;
    }
    // The attempt has had its ping already. The copy keeps its measured size, and metricsOnly
    // stops tell() from measuring again.
    news.notifyUrl.clear();
    news.metricsOnly = true;
    post(std::move(news));
}

void VarnBackupNews::post(News news)
{
    std::lock_guard<std::mutex> guard(lock);
    // News that comes after closing is dropped, so no worker can be started behind the
    // destructor's join.
    if (closing)
        return;
    // The newest news of a kind replaces the one still waiting.
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        // Two waiting failures become one, the newer, at the back of the queue; a failure and a
        // success both stay. Comparing metricsOnly keeps a mere refresh from displacing an attempt
        // whose ping is still due.
        if (it->ping.kind == news.ping.kind && it->metricsOnly == news.metricsOnly) {
            waiting.erase(it);
            break;
        }
    }
    waiting.push_back(std::move(news));
    if (!worker.joinable())
        worker = std::thread([this] { run(); });
    wake.notify_all();
}

void VarnBackupNews::run()
{
    for (;;) {
        News news;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return closing || !waiting.empty(); });
            // Closing alone does not end the loop: the queue is emptied first, unless transfers
            // are being aborted.
            if (waiting.empty() || abortTransfer)
                break;
            news = std::move(waiting.front());
            waiting.pop_front();
        }
        // Called without the lock, so post() is not held up by a slow delivery.
        tell(news);
    }
    std::lock_guard<std::mutex> guard(lock);
    // Set under the lock, so the destructor cannot miss it between its check and its wait.
    finished = true;
    idle.notify_all();
}

void VarnBackupNews::tell(News &news)
{
    // The size is measured here: a folder backup is walked, which is no work for the scheduler.
    if (news.ping.kind == VarnPingReport::Success && !news.metricsOnly)
        news.ping.sizeBytes = getBackupSize(news.backupPath);
    if (!news.metricsFile.isEmpty()) {
        // The metrics come before the ping, which may take long with its pause and second try.
        writeMetrics(news);
        if (!news.metricsOnly) {
            std::lock_guard<std::mutex> guard(lock);
            // Stored after the size was measured, so offsiteRoundEnded() can reuse it.
            lastAttempt = news;
        }
    }
    if (!news.notifyUrl.isEmpty())
        ping(news);
}

void VarnBackupNews::writeMetrics(const News &news)
{
    VarnBackupFigures figures;
    figures.lastSuccess = VarnBackupInfo::getInstance()->lastSuccess();
    figures.lastAttemptSucceeded = news.ping.kind == VarnPingReport::Success;
    figures.lastAttemptEnd = news.endedAt;
    figures.lastAttemptDurationSecs = news.ping.durationSecs;
    figures.lastAttemptSizeBytes = news.ping.sizeBytes;
    // Worked out at each writing, not taken from the news: this is the figure a refresh after an
    // off-site round brings up to date.
    figures.offsiteLagDays =
        offsiteLagDays(news.backupFolder, VarnServerConfig().getOffsite().path, VarnClock::now());
    figures.backupFolderFreeBytes = getFreeDiskSpace(news.backupFolder);
    QString error;
    if (!writeFileWhole(news.metricsFile, varnmetrics::text(figures), error))
        logWarning(QStringLiteral("The metrics file %1 cannot be written: %2").arg(news.metricsFile, error));
}

void VarnBackupNews::ping(const News &news)
{
    const QString url = varnping::urlFor(news.notifyUrl, news.ping.kind);
    const QString shown = varnping::loggableUrl(url);
    const QByteArray body = varnping::body(news.ping);
    QString error;
    if (varnping::post(url, body, abortTransfer, error))
        return;
    {
        std::unique_lock<std::mutex> guard(lock);
        logWarning(QStringLiteral("The ping to %1 failed: %2; it is tried once more").arg(shown, error));
        // The pause ends early only when closing is set. A post() also signals wake, but the
        // condition sends the worker back to waiting, and the new entry stays queued until this
        // ping is done.
        if (wake.wait_for(guard, pingPause, [this] { return closing; }))
            return; // the program ends: no second try
    }
    // The body is the one built for the first try. After a second failure the news is not queued
    // again.
    if (!varnping::post(url, body, abortTransfer, error))
        logWarning(QStringLiteral("The ping to %1 failed again: %2; it is given up").arg(shown, error));
}
