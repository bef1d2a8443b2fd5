#pragma once
// Decides when a backup is made and drives it: once after start when the last success is two or more
// days old, then daily in the planned minute, each after the service and disk checks.

#include "BKState.h"
#include "VarnBackupAttempt.h"
#include "VarnOutcome.h"

#include <QDateTime>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

class VarnBackupAndRestore;
class VarnOffsiteCopy;
class VarnBackupNews;

class VarnBackupTaskManagerThread : public QThread
{
    Q_OBJECT

public:
    explicit VarnBackupTaskManagerThread(QObject *parent = nullptr);
    // Ends the scheduling loop and waits for it, for a running worker and for running retention passes.
    ~VarnBackupTaskManagerThread() override;

    // Starts no further attempt and asks a running one to stop the programs it runs; the attempt then
    // ends (a failure, or whole if it was about to be) and is reported as usual. Any thread.
    void stop();
    // True while the scheduling loop or an attempt's worker still runs, or an attempt's end has not been
    // reported yet (that happens on this object's thread).
    bool isBusy() const { return isRunning() || backupRunning; }

signals:
    void backupFinishedSignal(varncommonutils::BKState state);
    // The same outcome with its reason, for the user.
    void backupOutcomeSignal(const VarnOutcome &outcome);
    // The planned minute came while the last success is days (two or more) old; at most once a day.
    void backupOverdueSignal(int days);
    // A backup succeeded with an unproven copy of the PostgreSQL data, for reason; at most once a day.
    void databaseUnprovenSignal(const QString &reason);
    // The off-site copy is days behind; at most once a day.
    void offsiteBehindSignal(int days);

protected slots:
    void databaseUnproven(const QString &reason);
    void backupFailed(const QString &reason);
    void backupResult(bool bResult);
    void backupFinished();

protected:
    void run() override;

private:
    friend class SchedulerProbe; // tests drive the decisions with a hand-set clock

    bool backup();
    // The attempt that begins now, with the plan in force and the settings as they are now.
    VarnBackupAttempt takeAttempt(const QDateTime &now) const;
    VarnOutcome checkDiskInfo(const VarnBackupAttempt &attempt);
    // Tells the controller, the log and the news how an attempt ended.
    void reportOutcome(const VarnBackupAttempt &attempt, const VarnOutcome &outcome);
    // The current minute is the planned minute of the day (whatever was done in it).
    bool isPlannedMinute(const QDateTime &now) const;
    bool isBackupTime();
    void warnIfOverdue(const QDateTime &now);
    bool hasRecentBackup();
    bool isServerServiceRunning();
    void startCycleClean(const VarnBackupAttempt &attempt);

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> backupRunning{false};
    bool lastBackupResult = false;

    // Scheduling thread only. The minute of the last attempt that got past the service check: an attempt
    // that fails is not started again in the same minute. The minutes in which "plan backup" and a
    // stopped web service were logged, so that each is logged once per minute, not on every poll.
    QDateTime attemptedMinute;
    QDateTime announcedMinute;
    QDateTime serviceWaitLoggedMinute;
    QDateTime runningSince;
    QDate overdueWarnedOn;
    // This object's thread: the reason of the running backup's unproven database copy, and the day it
    // was last shown.
    QString unprovenReason;
    QDate unprovenShownOn;
    // This object's thread: why the running backup failed, as its worker said.
    QString failureReason;

    // The running attempt: set on the scheduling thread before its worker starts, read on this object's
    // thread once the worker has finished.
    VarnBackupAttempt runningAttempt;
    // The worker of the running attempt, until it is deleted. Set on the scheduling thread; the worker
    // is deleted on this object's thread.
    mutable QMutex workerLock;
    QPointer<VarnBackupAndRestore> worker;
    // Copies each success away from the server on a thread of its own.
    std::unique_ptr<VarnOffsiteCopy> offsiteCopy;
    // The metrics file and the pings of each outcome; gone first, once the threads above have ended.
    std::unique_ptr<VarnBackupNews> news;
};
