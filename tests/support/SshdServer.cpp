/*
 * Sets up a private sshd and the rclone remote that reaches it. start() makes the two key pairs,
 * then writes sshd's configuration, the authorised key and the known_hosts line, then the rclone
 * configuration, and last launches sshd, which needs all its files by then. The port appears in
 * three of these files, so they are written anew at each start. remote() and storedFile() both
 * refer to dataFolder(), once as rclone sees it and once as a local path.
 */
#include "SshdServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");

// Leaves the private key at path and the public key at path with ".pub" added, where publicKey()
// looks for it.
bool makeKey(const QString &path, QString *error)
{
    QProcess keygen;
    keygen.setProcessChannelMode(QProcess::MergedChannels);
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-f"), path});
    // waitForFinished() is also false when ssh-keygen could not be started; the message then has
    // no output to show.
    if (keygen.waitForFinished(30000) && keygen.exitStatus() == QProcess::NormalExit &&
        keygen.exitCode() == 0)
        return true;
    *error = QStringLiteral("ssh-keygen failed: %1").arg(QString::fromLocal8Bit(keygen.readAll()));
    return false;
}

QByteArray publicKey(const QString &keyPath)
{
    QFile file(keyPath + QStringLiteral(".pub"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

QString SshdServer::unavailableReason() const
{
    if (!QFileInfo(kSshd).isExecutable())
        return QStringLiteral("no %1 (Debian's openssh-server)").arg(kSshd);
    return {};
}

bool SshdServer::start(QString *error)
{
    const QString base = folder.path();
    const QString hostKey = base + QStringLiteral("/host_key");
    const QString clientKey = base + QStringLiteral("/client_key");
    // A second start() keeps the keys of the first, since ssh-keygen asks before it overwrites a
    // file.
    if (!QFileInfo::exists(hostKey) && (!makeKey(hostKey, error) || !makeKey(clientKey, error)))
        return false;
    const int port = freePort();
    // The first arg() fills %1 with the port. The second fills %2 and every %3 in one pass, so a
    // percent sign in a path is not taken for a placeholder.
    const QByteArray config = QStringLiteral("Port %1\n"
                                             "ListenAddress 127.0.0.1\n"
                                             "HostKey %2\n"
                                             "AuthorizedKeysFile %3/authorized_keys\n"
                                             "PidFile %3/sshd.pid\n"
                                             "StrictModes no\n"
                                             "UsePAM no\n"
                                             "PasswordAuthentication no\n"
                                             "KbdInteractiveAuthentication no\n"
                                             "PubkeyAuthentication yes\n"
                                             "PermitRootLogin prohibit-password\n"
                                             "Subsystem sftp internal-sftp\n"
                                             // Each hash rclone asks for runs a command through the
                                             // account's shell: keep root's start files out of it.
                                             "SetEnv HOME=%3\n")
                                  .arg(port)
                                  .arg(hostKey, base)
                                  .toUtf8();
    const QByteArray knownHosts = "[127.0.0.1]:" + QByteArray::number(port) + ' ' +
                                  publicKey(hostKey).split(' ').mid(0, 2).join(' ') + '\n';
    // The first step that fails skips the rest. /run/sshd lies outside the temporary folder, so
    // the test needs the right to create it or must find it there.
    if (!writeText(base + QStringLiteral("/sshd_config"), config) ||
        !writeText(base + QStringLiteral("/authorized_keys"), publicKey(clientKey) + '\n') ||
        !writeText(base + QStringLiteral("/known_hosts"), knownHosts) || !QDir().mkpath(dataFolder()) ||
        !QDir().mkpath(QStringLiteral("/run/sshd"))) { // sshd's privilege separation folder
        *error = QStringLiteral("cannot write sshd's files in %1").arg(base);
        return false;
    }
    const QString rclone = QStringLiteral("[varnsftp]\n"
                                          "type = sftp\n"
                                          "host = 127.0.0.1\n"
                                          "port = %1\n"
                                          "user = root\n"
                                          "key_file = %2\n"
                                          "known_hosts_file = %3/known_hosts\n")
                               .arg(port)
                               .arg(clientKey, base);
    // -D keeps sshd in the foreground, so that process is the server itself and stop() can end it.
    // -e sends its log to standard error, where the marker is looked for.
    return writeRcloneConfig(rclone, error) &&
           startProgram(kSshd,
                        {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                         base + QStringLiteral("/sshd_config")},
                        "Server listening on", error);
}

QString SshdServer::remote() const
{
    return QStringLiteral("varnsftp:") + dataFolder();
}

QString SshdServer::storedFile(const QString &entry) const
{
    // SFTP stores a file's bytes under its own name, so the entry is simply a path below the data
    // folder.
    return dataFolder() + QLatin1Char('/') + entry;
}

QByteArray SshdServer::secret() const
{
    QFile key(folder.path() + QStringLiteral("/client_key"));
    return key.open(QIODevice::ReadOnly) ? key.readAll().split('\n').value(1) : QByteArray();
}
