/*
 * Waits for a child's output or its end, with a time limit on each wait.
 */
#include "HelperProcess.h"

#include <QElapsedTimer>

QByteArray readOutputUntil(QProcess &process, const QByteArray &marker, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray printed;
    while (!printed.contains(marker) && process.state() == QProcess::Running && timer.elapsed() < timeoutMs) {
        // Waits in short slices, so that the process's end and the time limit are noticed soon.
        process.waitForReadyRead(100);
        printed += process.readAllStandardOutput();
    }
    // Picks up what arrived between the last read and the process's end.
    printed += process.readAllStandardOutput();
    return printed;
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
