#pragma once
// Takes the requests of VarnBackupTool for a backup now on the program's local channel
// (VarnBackupRequest.h) and hands each to the scheduler, which makes it the same way as a planned one. One
// asker at a time: while an attempt runs or one asked for waits, a request is answered "busy". The asker
// is told each step and the end; one that goes away does not stop the attempt.

#include "VarnOutcome.h"

#include <QObject>
#include <QPointer>

class QLocalServer;
class QLocalSocket;
class VarnBackupTaskManagerThread;

class VarnBackupRequests : public QObject
{
    Q_OBJECT

public:
    VarnBackupRequests(VarnBackupTaskManagerThread *scheduler, QObject *parent = nullptr);
    ~VarnBackupRequests() override;

    // Opens the channel; false after logging why (the program runs on without it).
    bool listen();

private:
    void accept();
    void readRequest(QLocalSocket *asker);
    void answer(QLocalSocket *asker, const QByteArray &line);
    void tellProgress(const QString &text);
    void requestedAttemptEnded(int begun, const QString &backupPath, const VarnOutcome &outcome,
                               const QString &unproven);

    VarnBackupTaskManagerThread *scheduler;
    QLocalServer *server = nullptr;
    // The asker whose backup is under way, while it stays connected.
    QPointer<QLocalSocket> waiting;
    bool attemptAskedFor = false;
};
