#pragma once
// Tells the world outside the server how the backups go: after each attempt it writes the metrics file
// (BackUpParameters/metricsfile) and pings the monitoring URL (BackUpParameters/notifyurl), and it pings
// when backups are overdue. All of it runs on a thread of its own, so that a slow or absent monitoring
// server never delays the scheduler; at most one piece of news of each kind waits there, the newest.

#include "VarnMailbox.h"
#include "VarnNotifyPing.h"
#include "VarnOutcome.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

struct VarnBackupAttempt;

class VarnBackupNews
{
public:
    // pingPause: the wait before the one retry of a failed ping.
    explicit VarnBackupNews(std::chrono::milliseconds pingPause = std::chrono::seconds(10));
    // News still under way gets a short grace to go out; what is left then is dropped.
    ~VarnBackupNews();

    // The attempt's own settings say where the news goes; the rest is done on the news thread.
    void attemptEnded(const VarnBackupAttempt &attempt, const VarnOutcome &outcome, const QDateTime &endedAt);
    void backupsOverdue(int days);
    // The off-site lag may have changed: the metrics file of the last attempt is written again.
    void offsiteRoundEnded();

private:
    struct News
    {
        VarnPingReport ping;
        QString notifyUrl;
        QString metricsFile; // empty for overdue news
        QString backupFolder;
        QString offsitePath; // the off-site target whose lag the metrics show
        QString failure;     // why the attempt failed; empty for a success
        QString backupPath;  // the backup an attempt wrote or meant to write
        QDateTime endedAt;
        bool metricsOnly = false; // the last attempt's metrics again, no ping
    };

    void tell(News &news);
    void writeMetrics(const News &news);
    void ping(const News &news);

    const std::chrono::milliseconds pingPause;
    std::mutex lock;
    std::optional<News> lastAttempt; // its metrics, for offsiteRoundEnded
    std::atomic<bool> abortTransfer{false};
    // The newest news of each kind waits there; declared last, so that it ends first.
    VarnMailbox<News> mailbox;
};
