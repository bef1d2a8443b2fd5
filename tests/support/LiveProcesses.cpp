/*
 * Reads /proc to find the processes descended from a root and to tell later which of them still
 * run. A process is recognised by its pid together with its start time, because the system may
 * give a pid to a new process once the old one is gone. A list from processesBelow() is a
 * snapshot, which stillRunning() and killStillRunning() check against /proc again.
 */
#include "LiveProcesses.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <signal.h>

namespace {

struct StatLine
{
    ProcessIdentity identity;
    bool ended = false;
};

// /proc/<pid>/stat: "pid (name) state ppid ...", the start time its 22nd field. The name may hold any
// character, so the fields are counted from its last ')'.
StatLine readStat(qint64 pid)
{
    StatLine line;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return line;
    const QByteArray text = file.readAll();
    const int open = text.indexOf('(');
    const int close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return line;
    // The split starts at the state, the third field, so field n is at index n - 3: the parent (4)
    // at 1 and the start time (22) at 19.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return line;
    line.identity.pid = pid;
    line.identity.name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    line.identity.startTime = fields.at(19).toULongLong();
    line.identity.parent = fields.at(1).toLongLong();
    // Z is a zombie that its parent has not reaped yet, and X is a dead process.
    line.ended = fields.at(0) == "Z" || fields.at(0) == "X";
    return line;
}

} // namespace

ProcessIdentity identifyProcess(qint64 pid)
{
    return readStat(pid).identity;
}

QList<ProcessIdentity> processesBelow(qint64 root)
{
    QList<StatLine> all;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const StatLine line = readStat(pid);
        // A start time of 0 means the stat file couldn't be read, as when the process ended after
        // the folder was listed.
        if (line.identity.startTime != 0)
            all << line;
    }
    QList<qint64> parents{root};
    QList<ProcessIdentity> below;
    // The list grows while it is walked, so each level adds the next: with root 10, 20 a child of
    // 10 and 30 a child of 20, the result is 20, 30. The root itself is not included.
    for (int next = 0; next < parents.size(); ++next) {
        for (const StatLine &line : all) {
            if (line.identity.parent != parents.at(next))
                continue;
            parents << line.identity.pid;
            if (!line.ended)
                below << line.identity;
        }
    }
    return below;
}

QList<ProcessIdentity> stillRunning(const QList<ProcessIdentity> &processes)
{
    QList<ProcessIdentity> running;
    for (const ProcessIdentity &process : processes) {
        const StatLine now = readStat(process.pid);
        // A different start time means that the pid now belongs to another process.
        if (now.identity.startTime == process.startTime && process.startTime != 0 && !now.ended)
            running << process;
    }
    return running;
}

QString describeProcesses(const QList<ProcessIdentity> &processes)
{
    QStringList names;
    for (const ProcessIdentity &process : processes)
        names << QStringLiteral("%1 %2").arg(process.pid).arg(process.name);
    return names.join(QStringLiteral(", "));
}

void killStillRunning(const QList<ProcessIdentity> &processes)
{
    // Checked again just before the signal, so a process that has since taken over a listed pid is
    // passed over.
    for (const ProcessIdentity &process : stillRunning(processes))
        ::kill(static_cast<pid_t>(process.pid), SIGKILL);
}
