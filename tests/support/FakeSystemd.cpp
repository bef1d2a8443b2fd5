#include "FakeSystemd.h"

#include <QElapsedTimer>
#include <QSaveFile>

QString debianPython()
{
    return QStringLiteral("/usr/bin/python3");
}

QString fakeSystemdScript()
{
    return QStringLiteral(VARN_SOURCE_DIR "/tests/support/fake_systemd.py");
}

FakeSystemd::FakeSystemd(const QString &busAddress) : address(busAddress), peer(std::make_unique<QProcess>())
{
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
    QElapsedTimer timer;
    timer.start();
    QByteArray printed;
    while (!printed.contains("ready\n") && peer->state() == QProcess::Running &&
           timer.elapsed() < timeoutMs) {
        peer->waitForReadyRead(100);
        printed += peer->readAllStandardOutput();
    }
    if (!printed.contains("ready\n")) {
        error = QStringLiteral("the fake systemd peer is not ready: ") +
                QString::fromLocal8Bit(peer->readAllStandardError());
        stop();
        return false;
    }
    return true;
}

void FakeSystemd::stop()
{
    if (peer->state() == QProcess::NotRunning)
        return;
    peer->terminate();
    if (!peer->waitForFinished(5000)) {
        peer->kill();
        peer->waitForFinished(5000);
    }
}

bool FakeSystemd::isRunning() const
{
    return peer->state() == QProcess::Running;
}
