#pragma once
// Small helpers for the background programs a test starts (a bus daemon, a fake peer).

#include <QByteArray>
#include <QProcess>

// Reads the process's standard output until it holds marker, the process ends, or timeoutMs pass.
// Returns everything read; it contains marker on success.
QByteArray readOutputUntil(QProcess &process, const QByteArray &marker, int timeoutMs);
// Asks the process to end (SIGTERM), then kills it if it does not within a few seconds.
void stopProcess(QProcess &process);
