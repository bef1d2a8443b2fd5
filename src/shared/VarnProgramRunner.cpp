/*
 * Drives a child process by polling: each round checks the stop flag and the time limit, waits
 * briefly, then drains the output. logLines() cuts the drained text into lines, logs them and
 * updates lastLine and errorLine, which failure() later turns into one message. The partial text
 * has to live across rounds, since a read can end in the middle of a line.
 */
#include "VarnProgramRunner.h"

#include "VarnChildProcess.h"
#include "VarnProgramOutput.h"
#include "VarnServerSettingLog.h"

namespace {

constexpr int kPollMs = 200;

void logLines(QProcess &process, QString &partial, const QString &logName, VarnProgramRun &run)
{
    // Text after the last newline stays in partial until a later call brings the rest of its line.
    partial += QString::fromLocal8Bit(process.readAll());
    int end;
    while ((end = partial.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = partial.left(end).trimmed();
        partial.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        VARN_LOG_INFO(logName + QStringLiteral(": ") + line);
        run.lastLine = line;
        // Only a higher rank replaces the kept line, so the first of the highest rank wins,
        // without holding the whole output.
        if (varnprogram::failureRank(line) > varnprogram::failureRank(run.errorLine))
            run.errorLine = line;
    }
}

} // namespace

QString VarnProgramRun::failure(const QString &program) const
{
    if (!started)
        return QStringLiteral("%1 could not be started").arg(program);
    if (!finished)
        return QStringLiteral("%1 was stopped before it ended").arg(program);
    const QString &reason = errorLine.isEmpty() ? lastLine : errorLine;
    return QStringLiteral("%1 ended with exit code %2%3")
        .arg(program)
        .arg(exitCode)
        .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
}

VarnProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &logName,
                          const QProcessEnvironment &environment, int timeoutMs,
                          const std::atomic<bool> *stop, QByteArray *standardOutput,
                          const QString &workingFolder)
{
    VarnProgramRun run;
    VarnChildProcess process;
    process.setProcessChannelMode(standardOutput ? QProcess::SeparateChannels : QProcess::MergedChannels);
    // logLines() uses readAll(), which follows the read channel: set to the error stream, it
    // leaves standard output to keepOutput().
    if (standardOutput)
        process.setReadChannel(QProcess::StandardError); // the logged lines
    const auto keepOutput = [&] {
        if (standardOutput)
            standardOutput->append(process.readAllStandardOutput());
    };
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    run.started = process.startProgram(program, arguments, QIODevice::ReadOnly);
    if (!run.started) {
        run.lastLine = process.errorString();
        VARN_LOG_ERROR(QStringLiteral("%1 could not be started: %2").arg(program, run.lastLine));
        return run;
    }
    QString partial;
    int waited = 0;
    while (process.state() != QProcess::NotRunning) {
        const bool stopped = stop && stop->load();
        // waited counts polls, not clock time: a limit of 500 ms is acted on once waited reaches
        // 600. On this way out finished stays false and exitCode -1, so succeeded() is false
        // whatever the program had done.
        if (stopped || waited >= timeoutMs) {
            VARN_LOG_ERROR(QStringLiteral("%1 killed: %2")
                               .arg(logName, stopped ? QStringLiteral("the backup stops")
                                                     : QStringLiteral("it ran out of time")));
            process.end();
            keepOutput();
            logLines(process, partial, logName, run);
            return run;
        }
        process.waitForFinished(kPollMs);
        waited += kPollMs;
        keepOutput();
        logLines(process, partial, logName, run);
    }
    keepOutput();
    logLines(process, partial, logName, run);
    // Added only after the final read, so it closes the last line rather than splitting it; if
    // nothing was pending, the blank line is skipped.
    partial += QLatin1Char('\n'); // a last line without its end
    logLines(process, partial, logName, run);
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}
