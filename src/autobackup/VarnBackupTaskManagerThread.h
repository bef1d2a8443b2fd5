#pragma once
// Decides when a backup is made: once after start when the last success is two or more days old, then
// daily in the planned minute, and when an administrator asks for one now. Each attempt takes the one
// route of VarnBackupRoute (service and disk checks, worker, record, retention, off-site, news).

#include "BKState.h"
#include "VarnBackupAttempt.h"
#include "VarnOutcome.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

class VarnBackupRoute;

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
    bool isBusy() const;

    // A backup now, of kind ("folder", "archive"; empty: the configured one): the scheduling thread makes
    // it at its next poll, the same attempt as a planned one. False when an attempt runs already or one
    // asked for has not begun yet. Its end comes as requestedAttemptEnded().
    bool requestBackup(const QString &kind);
    // The route every attempt takes; its progress() tells the steps of a running one.
    VarnBackupRoute &route() { return *attemptRoute; }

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
    // The backup asked for by requestBackup() has ended, or did not begin: begun is a VarnBackupRoute::Begun
    // (Started when outcome tells the end, otherwise why nothing was done); unproven says why a whole backup
    // holds an unproven copy of the PostgreSQL data.
    void requestedAttemptEnded(int begun, const QString &backupPath, const VarnOutcome &outcome,
                               const QString &unproven);

protected slots:
    void attemptEnded(const VarnBackupAttempt &attempt, const VarnOutcome &outcome, const QString &unproven);

protected:
    void run() override;

private:
    friend class SchedulerProbe; // tests drive the decisions with a hand-set clock

    // One attempt; askedKind is the kind an administrator asked for (null for a planned attempt).
    bool backup(const QString *askedKind = nullptr);
    // The attempt that begins now, with the plan in force and the settings as they are now.
    VarnBackupAttempt takeAttempt(const QDateTime &now) const;
    // The current minute is the planned minute of the day (whatever was done in it).
    bool isPlannedMinute(const QDateTime &now) const;
    bool isBackupTime();
    void warnIfOverdue(const QDateTime &now);
    bool hasRecentBackup();
    // The asked-for backup, taken once.
    bool takeRequest(QString &kind);

    std::atomic<bool> stopRequested{false};

    // Scheduling thread only. The minute of the last planned attempt that got past the service check: an
    // attempt that fails is not started again in the same minute. The minutes in which "plan backup", a
    // stopped web service and another process's attempt were logged, so that each is logged once per
    // minute, not on every poll.
    QDateTime attemptedMinute;
    QDateTime announcedMinute;
    QDateTime serviceWaitLoggedMinute;
    QDateTime busyLoggedMinute;
    QDateTime runningSince;
    QDate overdueWarnedOn;
    // This object's thread: the day an unproven database copy was last shown.
    QDate unprovenShownOn;

    // The backup asked for and not yet begun.
    QMutex requestLock;
    bool requestPending = false;
    QString requestedKind;

    std::unique_ptr<VarnBackupRoute> attemptRoute;
};
