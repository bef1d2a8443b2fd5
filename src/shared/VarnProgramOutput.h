#pragma once
// Runs another program and keeps all it said, for checks whose report names it (VarnBackupTool's
// database checks): explicit arguments, no shell, a time limit, its output (both streams, in the order
// written) kept whole, its exit status checked. It and what it starts end with this program
// (VarnChildProcess).

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct VarnProgramResult
{
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    QString output; // both streams
    QString error;  // why it did not start or finish

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
    // The last lines of output, joined by "; " (what a one-line report names).
    QString lastLines(int count = 3) const;
};

namespace varnprogram {

// How plainly a line of a program's output says why it failed, as PostgreSQL's programs write it: 3 for
// "PANIC:", 2 for "FATAL:" and restic's "Fatal: " (but for a connection the server turns away while it starts
// or stops, which says nothing about why), 1 for an error ("pg_basebackup: error: ...", "ERROR:"), 0 for
// anything else (the hints, progress and shutdown lines around them).
int failureRank(const QString &line);
// The line of output that says why the program failed: the first of the highest rank; empty for none.
QString failureLine(const QString &output);

// Runs program with arguments and waits at most timeoutMs for it to end (ended then).
VarnProgramResult run(const QString &program, const QStringList &arguments, int timeoutMs,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace varnprogram
