/*
 * Starts a dbus-daemon from a configuration template and holds it for the life of a PrivateBus.
 * The constructor does all the work: it makes the socket folder, fills in the template, launches
 * the daemon and waits for its address. When a step fails it leaves the address empty and the
 * reason in errorText(). UseSystemBus separately redirects this process to such an address and
 * restores the old setting afterwards.
 */
#include "PrivateBus.h"

#include "HelperProcess.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>

namespace {

constexpr int kStartTimeoutMs = 10000;
// sockaddr_un holds 108 bytes; leave room for the socket's own name.
constexpr int kMaxFolderLength = 90;

std::unique_ptr<QTemporaryDir> makeSocketFolder()
{
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varnbus-XXXXXX"));
    if (folder->isValid() && folder->path().size() <= kMaxFolderLength)
        return folder;
    // A long TMPDIR would push the socket path over the limit. The first folder is removed when
    // its object goes out of scope here.
    return std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/varnbus-XXXXXX"));
}

} // namespace

QString privateBusConfigTemplate()
{
    return supportFile(QStringLiteral("private-system-bus.conf"));
}

PrivateBus::PrivateBus() : folder(makeSocketFolder()), daemon(std::make_unique<QProcess>())
{
    if (!folder->isValid()) {
        error = QStringLiteral("no temporary folder for the bus socket");
        return;
    }
    QFile templateFile(privateBusConfigTemplate());
    if (!templateFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read ") + templateFile.fileName();
        return;
    }
    const QString listen =
        QStringLiteral("unix:path=") + folder->path() + QStringLiteral("/system_bus_socket");
    QByteArray config = templateFile.readAll();
    config.replace("@LISTEN@", listen.toUtf8());
    const QString configPath = folder->path() + QStringLiteral("/system.conf");
    QFile configFile(configPath);
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config) != config.size()) {
        error = QStringLiteral("cannot write ") + configPath;
        return;
    }
    // Closing flushes the buffered text to disk before the daemon reads it.
    configFile.close();

    // --nofork keeps the daemon as the direct child, so that stopProcess() reaches it. The address
    // is printed on descriptor 1, the pipe read below.
    daemon->start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon->waitForStarted(kStartTimeoutMs)) {
        error = QStringLiteral("dbus-daemon did not start: ") + daemon->errorString();
        return;
    }
    // The daemon prints its address once it accepts connections.
    const QByteArray printed = readOutputUntil(*daemon, "\n", kStartTimeoutMs);
    if (!printed.contains('\n')) {
        // stderr is collected before stop(), while it can still explain the failure.
        error = QStringLiteral("dbus-daemon gave no address: ") +
                QString::fromLocal8Bit(daemon->readAllStandardError());
        stop();
        return;
    }
    busAddress = QString::fromUtf8(printed.left(printed.indexOf('\n'))).trimmed();
}

PrivateBus::~PrivateBus()
{
    stop();
}

bool PrivateBus::isRunning() const
{
    // Both are needed: stop() leaves the address in place, and a daemon that gave no address is of
    // no use.
    return daemon->state() == QProcess::Running && !busAddress.isEmpty();
}

void PrivateBus::stop()
{
    stopProcess(*daemon);
}

UseSystemBus::UseSystemBus(const QString &address) : previous(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
}

UseSystemBus::~UseSystemBus()
{
    // Null means the variable was not set, which differs from set but empty. Nested objects must
    // end in reverse order, or an older address comes back.
    if (previous.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous);
}
