#pragma once
// The request to end the program from outside: on Linux SIGTERM (the service manager's stop) and SIGINT
// (Ctrl+C). The signal handler only writes a byte into a pipe; the pipe's reading end wakes the main
// thread's event loop, which emits endRequested() there. On Windows nothing is caught: the program ends
// with the user's session.

#include <QObject>

class QSocketNotifier;

class EndSignals : public QObject
{
    Q_OBJECT

public:
    // Catches the signals from now on. One object per process.
    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;

    bool isRequested() const { return requested; }

signals:
    void endRequested();

private:
    void readRequest();

    QSocketNotifier *notifier = nullptr;
    bool requested = false;
};
