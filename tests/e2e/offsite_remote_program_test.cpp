// The real program copying its backups to an rclone remote: an SFTP server (Debian's sshd) on this
// machine, reached through an rclone configuration of the test's own, as an administrator would set one up.

#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "SshdServer.h"
#include "TempServer.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// What an independent reader says of two trees: empty when every file has the same bytes.
QString differences(const QString &a, const QString &b)
{
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("--no-dereference"), a, b});
    diff.waitForFinished(60000);
    return diff.exitCode() == 0 ? QString() : QString::fromUtf8(diff.readAllStandardOutput());
}

TEST(OffsiteRemoteProgram, ASuccessIsCopiedToTheSftpRemoteAndListedThere)
{
    SshdServer sftp;
    if (!sftp.unavailableReason().isEmpty())
        GTEST_SKIP() << sftp.unavailableReason().toStdString();
    QString error;
    ASSERT_TRUE(sftp.start(&error)) << error.toStdString();

    TempServer server;
    ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
    QDir().mkpath(server.path(QStringLiteral("Log")));
    const QString backups = server.root() + QStringLiteral("/backups");
    server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backups},
                        {QStringLiteral("BackUpParameters/offsitepath"), sftp.remote()}});
    // The last success is days back: the program backs up right after its start.
    server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
    ServiceBus bus;
    ASSERT_TRUE(bus.isReady()) << bus.errorText().toStdString();

    ProgramOptions options;
    options.systemBusAddress = bus.address();
    options.extra.insert(QStringLiteral("RCLONE_CONFIG"), sftp.rcloneConfig());
    {
        RunningProgram running(server, options);
        ASSERT_TRUE(running.start());
        EXPECT_TRUE(
            waitUntil([&] { return programLog(server).contains(QStringLiteral("is up to date")); }, 180000))
            << programLog(server).toStdString();
    }

    const QStringList local = backupsIn(backups);
    ASSERT_EQ(local.size(), 1) << programLog(server).toStdString();
    const QString copy = sftp.storedFile(local.at(0));
    ASSERT_TRUE(QFileInfo(copy).isDir()) << programLog(server).toStdString();
    EXPECT_EQ(differences(backups + '/' + local.at(0), copy), QString());
    EXPECT_EQ(QDir(QFileInfo(copy).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), local)
        << "nothing but the finished copy on the remote";
    EXPECT_FALSE(programLog(server).toUtf8().contains(sftp.secret()));

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
    env.insert(QStringLiteral("RCLONE_CONFIG"), sftp.rcloneConfig());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(VARN_TOOL_PATH), {QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_TRUE(tool.waitForFinished(120000));
    const QByteArray out = tool.readAllStandardOutput();
    const QJsonArray listed = QJsonDocument::fromJson(out).object().value("backups").toArray();
    ASSERT_EQ(listed.size(), 1) << out.toStdString();
    EXPECT_EQ(listed.at(0).toObject().value("offsite"), QJsonValue(true)) << out.toStdString();
}

} // namespace
