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

// Runs program with arguments and waits at most timeoutMs for it to end (ended then).
VarnProgramResult run(const QString &program, const QStringList &arguments, int timeoutMs,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace varnprogram
