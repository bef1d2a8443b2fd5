#pragma once
// Runs another program the backup drives (pg_basebackup, rclone): explicit arguments and no shell, its
// output logged line by line, a time limit, and a stop that ends it. Neither it nor anything it starts in
// turn outlives this program, the time limit or the stop, whatever ends the program (VarnChildProcess):
// pg_basebackup's WAL stream, a forked process of its own, ends with it.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>

struct VarnProgramRun
{
    bool started = false;
    bool finished = false; // ended by itself (not killed for the time limit or a stop)
    int exitCode = -1;
    QString lastLine;  // the last line of its output
    QString errorLine; // the line of its output that says why it failed (varnprogram::failureLine)

    bool succeeded() const { return started && finished && exitCode == 0; }
    // Why it did not succeed, for a log line: not started, killed, or its exit code and its error line
    // (its last line when it wrote none).
    QString failure(const QString &program) const;
};

// Runs program with arguments until it ends, timeoutMs pass, or *stop turns true (checked a few times a
// second; null: never). Each output line is logged prefixed with logName. environment: for the child.
// standardOutput: when given, the program's standard output is kept there whole instead of logged (a
// listing, a file's text); its error output is still logged line by line. workingFolder: where it runs
// (empty: where this program does).
VarnProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &logName,
                          const QProcessEnvironment &environment, int timeoutMs,
                          const std::atomic<bool> *stop, QByteArray *standardOutput = nullptr,
                          const QString &workingFolder = QString());
