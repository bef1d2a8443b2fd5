#pragma once
// The road of one backup attempt, the same for the planned backup and for a backup asked for now: the web
// service check, the disk check, the worker on a thread of its own, the record in backupInfo.log, the
// outcome (the last-attempt file, the news), and after a success the retention pass and the off-site round.
// One attempt at a time on the whole machine: an attempt holds the attempt lock from its checks to its end,
// so that the program and VarnBackupTool never write two backups side by side.
//
// The route lives on a thread that runs an event loop (the worker's end is handled there); an attempt may
// be begun on any thread.

#include "MachineLock.h"
#include "VarnBackupAttempt.h"
#include "VarnOutcome.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

class VarnBackupAndRestore;
class VarnBackupNews;
class VarnOffsiteCopy;

class VarnBackupRoute : public QObject
{
    Q_OBJECT

public:
    enum Begun
    {
        Started,     // the worker runs; attemptEnded() follows
        ServiceDown, // the web service does not run: nothing was done
        Refused,     // a check failed; attemptEnded() has told it
        Busy,        // another attempt runs, in this process or another one
        Stopping,    // the route was stopped
    };

    explicit VarnBackupRoute(QObject *parent = nullptr);
    // Stops and waits for a running worker, the retention passes and the off-site round.
    ~VarnBackupRoute() override;

    // Begins attempt: the service check, the attempt lock, the disk check and the worker. Any thread.
    Begun begin(const VarnBackupAttempt &attempt);
    // Starts no further attempt and asks a running one to stop the programs it runs. Any thread.
    void stop();
    // From begin() until the attempt's end has been told.
    bool isBusy() const { return attemptRunning; }
    VarnBackupNews &news() { return *newsOut; }

    static bool isServerServiceRunning();
    // The backup folder exists (created when missing), takes writes and has room for the backup.
    static VarnOutcome checkDiskInfo(const VarnBackupAttempt &attempt);

signals:
    // A step of the attempt in words, for an administrator who waits for it.
    void progress(const QString &text);
    // An attempt that got past the service check has ended with outcome; unproven says why a whole backup
    // holds an unproven copy of the PostgreSQL data (empty when it does not).
    void attemptEnded(const VarnBackupAttempt &attempt, const VarnOutcome &outcome, const QString &unproven);
    // The off-site copy is days behind; at most once a day.
    void offsiteBehind(int days);
    // An off-site round has ended, whatever its outcome.
    void offsiteRoundEnded();

private slots:
    void databaseUnproven(const QString &reason);
    void backupFailed(const QString &reason);
    void backupResult(bool result);
    void backupFinished();

private:
    friend class SchedulerProbe; // tests drive an attempt's end by hand

    void report(const VarnBackupAttempt &attempt, const VarnOutcome &outcome, const QString &unproven);
    void startCycleClean(const VarnBackupAttempt &attempt);

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> attemptRunning{false};
    // Held from the checks of an attempt to its end.
    platform::MachineLock attemptLock{"attempt"};
    mutable QMutex beginLock;

    // This object's thread: the running worker's result and what it said.
    bool lastBackupResult = false;
    QString unprovenReason; // as the worker said it
    QString resultUnproven; // that of the result received
    QString failureReason;
    // The running attempt: set before its worker starts, read on this object's thread once it finished.
    VarnBackupAttempt runningAttempt;
    // The worker of the running attempt, until it is deleted on this object's thread.
    mutable QMutex workerLock;
    QPointer<VarnBackupAndRestore> worker;
    // Copies each success away from the server on a thread of its own.
    std::unique_ptr<VarnOffsiteCopy> offsiteCopy;
    // The metrics file and the pings of each outcome; the destructor ends the threads above first.
    std::unique_ptr<VarnBackupNews> newsOut;
};
