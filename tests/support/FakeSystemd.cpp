/*
 * Runs a Python script as a child process and steers it through a small text file of unit states.
 * Each change to the list in memory rewrites the whole file, whose path the script gets when it is
 * started. The file lives in the object's own temporary folder, so it outlasts a stop() and serves
 * the next start().
 */
#include "FakeSystemd.h"

#include "HelperProcess.h"
#include "TestFiles.h"

#include <QSaveFile>

QString debianPython()
{
    return QStringLiteral("/usr/bin/python3");
}

QString fakeSystemdScript()
{
    return supportFile(QStringLiteral("fake_systemd.py"));
}

FakeSystemd::FakeSystemd(const QString &busAddress) : address(busAddress), peer(std::make_unique<QProcess>())
{
    // Writes an empty table, so the file is there before the peer starts.
    writeStates();
}

FakeSystemd::~FakeSystemd()
{
    stop();
}

QString FakeSystemd::stateFile() const
{
    return folder.path() + QStringLiteral("/units");
}

void FakeSystemd::setUnitState(const QString &unit, const QString &state)
{
    for (auto &entry : states) {
        if (entry.first == unit) {
            entry.second = state;
            writeStates();
            return;
        }
    }
    states.append({unit, state});
    writeStates();
}

void FakeSystemd::removeUnit(const QString &unit)
{
    for (int i = 0; i < states.size(); ++i) {
        // Removing shifts the next entry into this index, so i steps back to avoid skipping it.
        if (states.at(i).first == unit)
            states.removeAt(i--);
    }
    writeStates();
}

void FakeSystemd::writeStates()
{
    // Replaced in one step, so the peer never reads a half-written table.
    QSaveFile file(stateFile());
    if (!file.open(QIODevice::WriteOnly))
        return;
    // One line for each unit, such as "demo.service=active".
    for (const auto &entry : states)
        file.write((entry.first + QLatin1Char('=') + entry.second + QLatin1Char('\n')).toUtf8());
    file.commit();
}

bool FakeSystemd::start(int timeoutMs)
{
    if (isRunning())
        return true;
    peer->start(debianPython(), {fakeSystemdScript(), QStringLiteral("--address"), address,
                                 QStringLiteral("--state-file"), stateFile()});
    if (!peer->waitForStarted(timeoutMs)) {
        error = QStringLiteral("the fake systemd peer did not start: ") + peer->errorString();
        return false;
    }
    // A started process is not enough: the peer counts as up only after it has printed its ready
    // line.
    const QByteArray printed = readOutputUntil(*peer, "ready\n", timeoutMs);
    if (!printed.contains("ready\n")) {
        error = QStringLiteral("the fake systemd peer is not ready: ") +
                QString::fromLocal8Bit(peer->readAllStandardError());
        // Ends a peer that started but never reported ready, so a later start() doesn't take it
        // for a running one.
        stop();
        return false;
    }
    return true;
}

void FakeSystemd::stop()
{
    stopProcess(*peer);
}

bool FakeSystemd::isRunning() const
{
    return peer->state() == QProcess::Running;
}
