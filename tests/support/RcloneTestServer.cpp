/*
 * Holds what the rclone test servers share: finding a port, writing the rclone configuration,
 * starting the server program and stopping it. A derived start() takes a port first, puts it into
 * the configuration, then calls startProgram(), which returns once the server has printed its
 * ready message.
 */
#include "RcloneTestServer.h"

#include "HelperProcess.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

RcloneTestServer::~RcloneTestServer()
{
    // Members are destroyed after this body, so the server has ended before its temporary folder
    // is deleted.
    stop();
}

void RcloneTestServer::stop()
{
    stopProcess(process);
}

void RcloneTestServer::storedFileChanged(const QString &) const {}

int RcloneTestServer::freePort()
{
    // The port the kernel hands out for 127.0.0.1:0, given back at once for the server to take.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays 0 when bind or getsockname fails.
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

bool RcloneTestServer::startProgram(const QString &program, const QStringList &arguments,
                                    const QByteArray &marker, QString *error)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The result is not needed: a program that cannot start prints no marker, and the check below
    // reports that.
    process.waitForStarted(30000);
    const QByteArray printed = readOutputUntil(process, marker, 30000);
    if (printed.contains(marker))
        return true;
    *error = QStringLiteral("%1 did not start: %2").arg(program, QString::fromLocal8Bit(printed));
    stopProcess(process);
    return false;
}

bool RcloneTestServer::writeRcloneConfig(const QString &text, QString *error) const
{
    QFile file(rcloneConfig());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0)
        return true;
    *error = QStringLiteral("%1: %2").arg(rcloneConfig(), file.errorString());
    return false;
}
