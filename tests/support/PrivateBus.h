#pragma once
// A private D-Bus of type system for one test: a dbus-daemon on a unix socket in a temporary folder,
// with no service folders (nothing is started on demand), stopped when the object goes. Point a program
// at it through DBUS_SYSTEM_BUS_ADDRESS (RunningProgram's systemBusAddress, or qputenv for this process).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PrivateBus
{
public:
    PrivateBus(); // starts the daemon; isRunning() tells whether it came up
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const;
    QString address() const { return busAddress; } // "unix:path=...", empty when the bus did not start
    QString errorText() const { return error; }
    // Ends the daemon now (a bus that goes away); the address then leads nowhere.
    void stop();

private:
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QProcess> daemon;
    QString busAddress;
    QString error;
};

// Points this process's system bus (DBUS_SYSTEM_BUS_ADDRESS) at address while the object lives.
class UseSystemBus
{
public:
    explicit UseSystemBus(const QString &address);
    ~UseSystemBus();
    UseSystemBus(const UseSystemBus &) = delete;
    UseSystemBus &operator=(const UseSystemBus &) = delete;

private:
    QByteArray previous;
};

// The bus configuration template shared with the demo: @LISTEN@ stands for the listen address.
QString privateBusConfigTemplate();
