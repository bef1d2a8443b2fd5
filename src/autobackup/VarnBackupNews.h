#pragma once
// Tells the world outside the server how the backups go: after each attempt it writes the metrics file
// (BackUpParameters/metricsfile) and pings the monitoring URL (BackUpParameters/notifyurl), and it pings
// when backups are overdue. All of it runs on a thread of its own, so that a slow or absent monitoring
// server never delays the scheduler; at most one piece of news of each kind waits there, the newest.

#include "BKState.h"
#include "VarnNotifyPing.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

struct VarnBackupAttempt;

class VarnBackupNews
{
public:
    // pingPause: the wait before the one retry of a failed ping.
    explicit VarnBackupNews(std::chrono::milliseconds pingPause = std::chrono::seconds(10));
    // News still under way gets a short grace to go out; what is left then is dropped.
    ~VarnBackupNews();

    // The settings are read now, the rest is done on the news thread.
    void attemptEnded(const VarnBackupAttempt &attempt, varncommonutils::BKState state,
                      const QDateTime &endedAt);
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
        QString backupPath; // the backup an attempt wrote or meant to write
        QDateTime endedAt;
        bool metricsOnly = false; // the last attempt's metrics again, no ping
    };

    void post(News news);
    void run();
    void tell(News &news);
    void writeMetrics(const News &news);
    void ping(const News &news);

    const std::chrono::milliseconds pingPause;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<News> waiting;
    std::optional<News> lastAttempt; // its metrics, for offsiteRoundEnded
    bool closing = false;
    bool finished = false;
    std::atomic<bool> abortTransfer{false};
    std::thread worker;
};
