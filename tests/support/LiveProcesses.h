#pragma once
// The processes below a process, as /proc shows them, and whether they still run. A process is known by
// its id and its start time, so that an id given again to a new process is not taken for the old one.

#include <QList>
#include <QString>

struct ProcessIdentity
{
    qint64 pid = 0;
    quint64 startTime = 0; // clock ticks after boot; 0: no such process
    QString name;          // the kernel's command name (15 characters at most)
    qint64 parent = 0;     // when it was read
};

// The process with this id now; startTime 0 when there is none.
ProcessIdentity identifyProcess(qint64 pid);
// Every process below root now (children, their children, ...), ended ones (zombies) left out.
QList<ProcessIdentity> processesBelow(qint64 root);
// Those of processes that still run (a zombie has ended).
QList<ProcessIdentity> stillRunning(const QList<ProcessIdentity> &processes);
// "1234 sleep, 1240 pg_basebackup", for a failure message.
QString describeProcesses(const QList<ProcessIdentity> &processes);
// Kills those that still run (SIGKILL): a test's cleanup when what it checks failed.
void killStillRunning(const QList<ProcessIdentity> &processes);
