/*
 * Runs a program to its end or its time limit, then hands back its merged output in one piece.
 * failureLine() and lastLines() boil such output down to a short reason; the first ranks lines
 * with failureRank(), the second just takes the tail.
 */
#include "VarnProgramOutput.h"

#include "VarnChildProcess.h"

#include <QRegularExpression>

QString VarnProgramResult::lastLines(int count) const
{
    QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    // Lines of blanks only pass the split and become empty by trimming; dropped here, they do not
    // use up the count. Of five lines left, a count of 3 starts at index 2.
    lines.removeAll(QString());
    return lines.mid(std::max(0, static_cast<int>(lines.size()) - count)).join(QStringLiteral("; "));
}

namespace varnprogram {

int failureRank(const QString &line)
{
    if (line.contains(QLatin1String("PANIC:")))
        return 3;
    if (line.contains(QLatin1String("FATAL:")))
        return line.contains(QLatin1String("FATAL:  the database system is ")) ? 0 : 2;
    // restic's reason for giving up ("Fatal: wrong password or no key found").
    if (line.startsWith(QLatin1String("Fatal: ")))
        return 2;
    // A word of its own, as PostgreSQL writes it: an "...Error:" inside another program's text (rclone's
    // "RequestError: send request failed") is not the line that says why, its cause is.
    static const QRegularExpression errorWord(QStringLiteral("(^|\\s)(error|ERROR):"));
    return errorWord.match(line).hasMatch() ? 1 : 0;
}

QString failureLine(const QString &output)
{
    QString found;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // Strictly greater keeps the first line of a rank; the empty start ranks 0, so a hint or
        // progress line is never chosen.
        if (failureRank(line) > failureRank(found))
            found = line.trimmed();
    }
    return found;
}

VarnProgramResult run(const QString &program, const QStringList &arguments, int timeoutMs,
                      const QProcessEnvironment &environment)
{
    VarnProgramResult result;
    VarnChildProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    if (!process.startProgram(program, arguments)) {
        result.error = QStringLiteral("%1 cannot be started: %2").arg(program, process.errorString());
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        // Ended before the output is read, so what it wrote up to the limit is still kept. A
        // timeout is then not reported as a crash too.
        process.end();
        result.timedOut = true;
        result.error = QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000);
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.crashed = !result.timedOut && process.exitStatus() != QProcess::NormalExit;
    if (result.crashed)
        result.error = QStringLiteral("%1 crashed").arg(program);
    result.exitCode = process.exitCode();
    return result;
}

} // namespace varnprogram
