// The web service's state from systemd over D-Bus on the system bus. DBUS_SYSTEM_BUS_ADDRESS, when set,
// chooses the bus.

#include "ServiceState.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QThread>

namespace platform {

namespace {

const QString kSystemdService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");
// A peer that does not answer must not hold up the scheduler for long.
constexpr int kCallTimeoutMs = 2000;

// systemd's ActiveState of a unit: "active" runs; "inactive" and "failed" are stopped; "activating",
// "deactivating", "reloading" and any other state are on their way somewhere.
int serviceStateOfActiveState(const QString &activeState)
{
    if (activeState == QLatin1String("active"))
        return ServiceRunning;
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return ServiceStopped;
    return ServiceOther;
}

// A connection of its own for one query: the shared system bus connection of Qt is made once per process
// and never comes back once the bus was missing at the first try. The address is looked up each time,
// since libdbus reads DBUS_SYSTEM_BUS_ADDRESS only once per process.
QDBusConnection connectToSystemBus(const QString &name)
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    return QDBusConnection::connectToBus(address, name);
}

class PrivateSystemBus
{
public:
    PrivateSystemBus()
        : name(QStringLiteral("varn-service-state-%1").arg(counter.fetchAndAddRelaxed(1))),
          connection(connectToSystemBus(name))
    {
    }
    ~PrivateSystemBus() { QDBusConnection::disconnectFromBus(name); }

    QDBusConnection &get() { return connection; }

private:
    static QAtomicInt counter;
    QString name;
    QDBusConnection connection;
};

QAtomicInt PrivateSystemBus::counter;

QDBusMessage call(QDBusConnection &bus, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kSystemdService, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

} // namespace

int queryServiceState(const std::string &name)
{
    PrivateSystemBus bus;
    if (!bus.get().isConnected())
        return ServiceUnknown;

    // LoadUnit also answers for a unit that systemd has unloaded after it stopped.
    const QString unit = QString::fromStdString(name) + QStringLiteral(".service");
    const QDBusMessage loaded =
        call(bus.get(), kManagerPath, kManagerInterface, QStringLiteral("LoadUnit"), {unit});
    if (loaded.type() == QDBusMessage::ErrorMessage)
        return loaded.errorName() == kNoSuchUnit ? ServiceStopped : ServiceUnknown;
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().size() != 1)
        return ServiceUnknown;
    const QString unitPath = loaded.arguments().first().value<QDBusObjectPath>().path();
    if (unitPath.isEmpty())
        return ServiceUnknown;

    const QDBusMessage state = call(bus.get(), unitPath, kPropertiesInterface, QStringLiteral("Get"),
                                    {kUnitInterface, QStringLiteral("ActiveState")});
    if (state.type() != QDBusMessage::ReplyMessage || state.arguments().size() != 1)
        return ServiceUnknown;
    const QVariant activeState = state.arguments().first().value<QDBusVariant>().variant();
    if (activeState.type() != QVariant::String)
        return ServiceUnknown;
    return serviceStateOfActiveState(activeState.toString());
}

} // namespace platform
