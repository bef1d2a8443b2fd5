#pragma once
// The project's fake systemd peer (fake_systemd.py) on a bus, with unit states a test sets by hand.
// States are ActiveState texts ("active", "inactive", "failed", ...) or the faults "!silent" (calls
// about the unit are never answered) and "!denied" (they fail with AccessDenied). A unit never set, or
// removed, is unknown to systemd.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class FakeSystemd
{
public:
    explicit FakeSystemd(const QString &busAddress);
    ~FakeSystemd(); // stops the peer
    FakeSystemd(const FakeSystemd &) = delete;
    FakeSystemd &operator=(const FakeSystemd &) = delete;

    // Takes effect with the next call the peer answers; safe before and after start().
    void setUnitState(const QString &unit, const QString &state);
    void removeUnit(const QString &unit);

    // Starts the peer; true once it owns org.freedesktop.systemd1 on the bus.
    bool start(int timeoutMs = 10000);
    void stop();
    bool isRunning() const;
    QString errorText() const { return error; }
    QString stateFile() const;

private:
    void writeStates();

    QString address;
    QTemporaryDir folder;
    QList<QPair<QString, QString>> states;
    std::unique_ptr<QProcess> peer;
    QString error;
};

// Debian's interpreter that has python3-dbus and python3-gi, and the peer's script.
QString debianPython();
QString fakeSystemdScript();
