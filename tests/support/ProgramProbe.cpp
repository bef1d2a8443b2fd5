/*
 * Looks at a running program from outside: three probes read /proc for a pid, two read the test
 * server's folders, and ServiceBus puts a fake systemd peer on a private bus. The probes keep no
 * state and answer for the moment of the call, so a test that waits for a change has to ask again.
 * A pid that has gone gives an empty listing and so false.
 */
#include "ProgramProbe.h"

#include "TempServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

bool watchesWithInotify(qint64 pid)
{
    QDirIterator it(QStringLiteral("/proc/%1/fdinfo").arg(pid), QDir::Files);
    while (it.hasNext()) {
        QFile info(it.next());
        // fdinfo has such a line for each watch, so an inotify descriptor without watches does not
        // count.
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains("inotify wd:"))
            return true;
    }
    return false;
}

bool hasThreadNamed(qint64 pid, const QString &prefix)
{
    QDirIterator it(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile comm(it.next() + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).startsWith(prefix))
            return true;
    }
    return false;
}

bool writesBelow(qint64 pid, const QString &folder)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System also lists links whose target has no name on disk, such as sockets or an
    // unnamed archive.
    for (const QFileInfo &fd :
         QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        // The added slash keeps "/a/backup" from matching "/a/backup2/x".
        if (target.startsWith(folder + '/') && !target.contains(QStringLiteral(".in-use-")))
            return true;
    }
    return false;
}

QString programLog(const TempServer &server)
{
    QString text;
    const QDir logFolder(server.path(QStringLiteral("Log")));
    for (const QString &name : logFolder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile log(logFolder.filePath(name));
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(log.readAll());
    }
    return text;
}

QStringList backupsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.bak")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

ServiceBus::ServiceBus(const QString &webServiceState)
{
    // After this return peer is null, so systemd() may be used only once isReady() is true.
    if (!bus.isRunning()) {
        error = bus.errorText();
        return;
    }
    peer = std::make_unique<FakeSystemd>(bus.address());
    peer->setUnitState(QStringLiteral("VarnTomcat.service"), webServiceState);
    ready = peer->start();
    if (!ready)
        error = peer->errorText();
}
