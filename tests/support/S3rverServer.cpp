/*
 * Supplies what is special to s3rver: its command line, its rclone remote and where an object lies
 * on disk. start() gives the same port to the rclone configuration and to the server, and the
 * bucket name and data folder it passes are the ones remote() and storedFile() build on.
 */
#include "S3rverServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kBucket = QStringLiteral("varn-offsite");

} // namespace

QString S3rverServer::program()
{
    // An unset and an empty variable both select the default path.
    const QString configured = qEnvironmentVariable("VARN_S3RVER");
    return configured.isEmpty() ? QStringLiteral("/opt/varn-test-tools/s3rver/node_modules/.bin/s3rver")
                                : configured;
}

QString S3rverServer::unavailableReason() const
{
    if (!QFileInfo(program()).isExecutable())
        return QStringLiteral("no %1 (scripts/setup installs it)").arg(program());
    return {};
}

bool S3rverServer::start(QString *error)
{
    const int port = freePort();
    const QString data = folder.path() + QStringLiteral("/data");
    QDir().mkpath(data);
    const QString rclone = QStringLiteral("[varns3]\n"
                                          "type = s3\n"
                                          "provider = Other\n"
                                          "endpoint = http://127.0.0.1:%1\n"
                                          "access_key_id = S3RVER\n"
                                          "secret_access_key = S3RVER\n")
                               .arg(port);
    // The configuration comes first: if it cannot be written, no server is started.
    return writeRcloneConfig(rclone, error) &&
           startProgram(program(),
                        {QStringLiteral("-d"), data, QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("-p"), QString::number(port), QStringLiteral("--configure-bucket"),
                         kBucket},
                        "S3rver listening on", error);
}

QString S3rverServer::remote() const
{
    return QStringLiteral("varns3:") + kBucket;
}

QString S3rverServer::storedFile(const QString &entry) const
{
    // Entry "report/r.txt" is stored as data/varn-offsite/report/r.txt._S3rver_object in the
    // temporary folder.
    return folder.path() + QStringLiteral("/data/") + kBucket + QLatin1Char('/') + entry +
           QStringLiteral("._S3rver_object");
}

void S3rverServer::storedFileChanged(const QString &entry) const
{
    // Only the hash file goes; the object stays. When there is no hash file, nothing happens.
    QFile::remove(storedFile(entry) + QStringLiteral(".md5"));
}
