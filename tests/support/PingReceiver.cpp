/*
 * Runs a small Python HTTP or HTTPS server as a child process and reads back what it recorded. For
 * HTTPS, makeTestCertificates() comes first and its result goes to the constructor. start() then
 * launches the script and learns the port from its first output line, so url() is useful only
 * after start() succeeded. Requests travel through a file in the temporary folder, which
 * requests() parses afresh on each call.
 */
#include "PingReceiver.h"

#include "FakeSystemd.h"
#include "HelperProcess.h"
#include "RunningProgram.h"
#include "TestFiles.h"

#include <QFile>
#include <QJsonDocument>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool openssl(const QStringList &arguments, const QString &folder, QString &error)
{
    QProcess run;
    run.setWorkingDirectory(folder);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when openssl could not be started, so a missing program ends
    // here too.
    if (!run.waitForFinished(60000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        error =
            QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(run.readAll()));
        return false;
    }
    return true;
}

} // namespace

int freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0 in the zeroed address, which asks the kernel to pick a free one;
    // getsockname() then tells which. The socket is closed again, so the port is not reserved and
    // should be used soon. Returns 0 on failure.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool makeTestCertificates(const QString &folder, TestCertificates &made, QString &error)
{
    // Shared by both keys. -nodes leaves them unencrypted, so that no passphrase is asked for.
    const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n") < 0) {
        error = extensions.errorString();
        return false;
    }
    extensions.close();
    // The paths are filled in before openssl runs, so they prove nothing when this returns false.
    made.caFile = folder + QStringLiteral("/ca.pem");
    made.certificateFile = folder + QStringLiteral("/server.pem");
    made.keyFile = folder + QStringLiteral("/server.key");
    // Three steps, each needing the files of the one before: the self-signed CA, the server's key
    // and request, then the signature. The relative names work because openssl() runs inside the
    // folder. The extensions are given at signing, as openssl does not take them from the request
    // by default.
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                   QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"),
                                   QStringLiteral("2"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=Varn test CA")},
                   folder, error) &&
           openssl(QStringList{QStringLiteral("req")} + key +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                   QStringLiteral("-out"), QStringLiteral("server.csr"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                   folder, error) &&
           openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                   folder, error);
}

PingReceiver::PingReceiver(Answer answer, const TestCertificates *tls)
    : answer(answer), secure(tls != nullptr), process(std::make_unique<QProcess>())
{
    // The paths are copied, so the certificates object need not outlive the constructor, but its
    // files must exist when start() runs.
    if (tls)
        tlsArguments = QStringList{QStringLiteral("--tls"), tls->certificateFile, tls->keyFile};
}

PingReceiver::~PingReceiver()
{
    // Stopped in the body, before the members go, so the folder is not removed under a running
    // script.
    stopProcess(*process);
}

bool PingReceiver::start()
{
    QStringList arguments{supportFile(QStringLiteral("ping_receiver.py")),
                          folder.path() + QStringLiteral("/requests")};
    arguments += tlsArguments;
    if (answer == Hangs)
        arguments << QStringLiteral("--hang");
    // The script's errors appear in the test's own output, while stdout stays readable here for
    // the port line.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(debianPython(), arguments);
    if (!process->waitForStarted(10000)) {
        error = QStringLiteral("the ping receiver did not start: %1").arg(process->errorString());
        return false;
    }
    const QByteArray printed = readOutputUntil(*process, "\n", 15000);
    if (!printed.startsWith("PORT ")) {
        error = QStringLiteral("the ping receiver did not start: %1").arg(QString::fromLocal8Bit(printed));
        return false;
    }
    // "PORT 40123" loses its first five characters and gives 40123; text that is no number gives 0
    // and counts as a failure.
    port = printed.mid(5).trimmed().toInt();
    return port > 0;
}

QString PingReceiver::url(const QString &path) const
{
    // The path is filled in last, so percent escapes in it are left as they are. It must bring its
    // own leading slash.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(secure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port)
        .arg(path);
}

QList<QJsonObject> PingReceiver::requests() const
{
    QList<QJsonObject> received;
    // One JSON object per line. A line that does not parse, such as one still being written, gives
    // an empty object.
    for (const QString &line :
         readTextFile(folder.path() + QStringLiteral("/requests")).split('\n', Qt::SkipEmptyParts))
        received << QJsonDocument::fromJson(line.toUtf8()).object();
    return received;
}
