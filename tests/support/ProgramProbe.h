#pragma once
// What the whole-program tests look at from outside: the program's log, its backups, whether it
// watches a folder, and the system bus with the web service it needs.

#include "FakeSystemd.h"
#include "PrivateBus.h"

#include <QString>
#include <QStringList>

#include <memory>

class TempServer;

// True when process pid holds an inotify watch (read from /proc/<pid>/fdinfo).
bool watchesWithInotify(qint64 pid);

// True when process pid runs a thread whose name begins with prefix (Qt names a QThread after its
// class; the kernel keeps 15 characters).
bool hasThreadNamed(qint64 pid, const QString &prefix);

// True when process pid holds a file below folder open, the lock files of attempts (".in-use-")
// aside: a backup is being written there (an archive may have no name there until it is whole).
bool writesBelow(qint64 pid, const QString &folder);

// Everything the program logged so far (every log file of the server's Log folder).
QString programLog(const TempServer &server);

// Names of the backups ("*.bak") in folder, sorted.
QStringList backupsIn(const QString &folder);

// A private system bus with the fake systemd peer on it, the web service in the given state.
class ServiceBus
{
public:
    explicit ServiceBus(const QString &webServiceState = QStringLiteral("active"));
    bool isReady() const { return ready; }
    QString errorText() const { return error; }
    QString address() const { return bus.address(); }
    FakeSystemd &systemd() { return *peer; }

private:
    PrivateBus bus;
    std::unique_ptr<FakeSystemd> peer;
    bool ready = false;
    QString error;
};
