// The real program keeping its backups in an encrypted repository on an rclone remote: an SFTP server
// (Debian's sshd) on this machine, reached through an rclone configuration of the test's own, as an
// administrator would set one up, with a password file only the program's account may read.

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
    // With -r a file found in just one tree counts as a difference, and --no-dereference compares
    // a symbolic link by its target's name instead of following it. The exit code decides: 0 gives
    // an empty string, anything else gives diff's own report for the failure message.
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("--no-dereference"), a, b});
    diff.waitForFinished(60000);
    return diff.exitCode() == 0 ? QString() : QString::fromUtf8(diff.readAllStandardOutput());
}

// The backup is checked from three sides: the repository folder as the SFTP server stores it, a
// restore made by restic without the program, and the tool's JSON list. All three lean on the one
// run of the program in the inner block.
TEST(OffsiteRemoteProgram, ASuccessBecomesASnapshotOnTheSftpRemoteAndIsListedThere)
{
    SshdServer sftp;
    // A machine that cannot run the SFTP server skips the test; a server that is available but
    // fails to start fails it.
    if (!sftp.unavailableReason().isEmpty())
        GTEST_SKIP() << sftp.unavailableReason().toStdString();
    QString error;
    ASSERT_TRUE(sftp.start(&error)) << error.toStdString();

    TempServer server;
    ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
    QDir().mkpath(server.path(QStringLiteral("Log")));
    const QString backups = server.root() + QStringLiteral("/backups");
    const QString passwordFile = server.root() + QStringLiteral("/offsite-password");
    QFile password(passwordFile);
    ASSERT_TRUE(password.open(QIODevice::WriteOnly) && password.write("the repository's password\n") > 0);
    // Closing flushes QFile's buffer, so the other processes that open this file by path find the
    // whole password.
    password.close();
    ASSERT_TRUE(password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backups},
                        {QStringLiteral("BackUpParameters/offsitepath"), sftp.remote()},
                        {QStringLiteral("BackUpParameters/offsitepasswordfile"), passwordFile}});
    // The last success is days back: the program backs up right after its start.
    server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
    ServiceBus bus;
    ASSERT_TRUE(bus.isReady()) << bus.errorText().toStdString();

    ProgramOptions options;
    options.systemBusAddress = bus.address();
    // These variables reach the program through its environment. The cache folder lies below the
    // test's own root, so restic does not use the cache of the account running the test.
    options.extra.insert(QStringLiteral("RCLONE_CONFIG"), sftp.rcloneConfig());
    options.extra.insert(QStringLiteral("RESTIC_CACHE_DIR"), server.root() + QStringLiteral("/restic-cache"));
    {
        // The block ends this object's life before the checks below read the backups and open the
        // repository.
        RunningProgram running(server, options);
        ASSERT_TRUE(running.start());
        EXPECT_TRUE(
            waitUntil([&] { return programLog(server).contains(QStringLiteral("is up to date")); }, 180000))
            << programLog(server).toStdString();
    }

    const QStringList local = backupsIn(backups);
    // The single name is needed further down, both as the snapshot's tag and as the folder to
    // compare with.
    ASSERT_EQ(local.size(), 1) << programLog(server).toStdString();
    const QString repository = sftp.storedFile(QStringLiteral("restic-repository"));
    ASSERT_TRUE(QFileInfo(repository).isDir()) << programLog(server).toStdString();
    // The listing is of the repository's parent folder, so a stray file or a second upload beside
    // it would show up here.
    EXPECT_EQ(QDir(QFileInfo(repository).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("restic-repository")})
        << "nothing but the repository on the remote";
    EXPECT_FALSE(programLog(server).toUtf8().contains(sftp.secret()));
    EXPECT_FALSE(programLog(server).contains(QStringLiteral("the repository's password")));

    // restic itself takes the snapshot out again, with the password file and our rclone remote: the very
    // files of the local backup.
    QProcess restic;
    QProcessEnvironment resticEnvironment = QProcessEnvironment::systemEnvironment();
    // The options above were for the program alone. Without this variable restic's rclone would
    // read the default configuration, which does not define the test's remote.
    resticEnvironment.insert(QStringLiteral("RCLONE_CONFIG"), sftp.rcloneConfig());
    resticEnvironment.insert(QStringLiteral("RESTIC_CACHE_DIR"),
                             server.root() + QStringLiteral("/restic-cache"));
    restic.setProcessEnvironment(resticEnvironment);
    // restic reports errors on stderr; merged, they appear in the readAll() of the exit code
    // check.
    restic.setProcessChannelMode(QProcess::MergedChannels);
    const QString restored = server.root() + QStringLiteral("/restored");
    // "latest" combined with --tag picks the newest snapshot carrying the local backup's folder
    // name, so a snapshot without that tag makes the restore fail.
    restic.start(QStringLiteral("restic"),
                 {QStringLiteral("--repo"),
                  QStringLiteral("rclone:") + sftp.remote() + QStringLiteral("/restic-repository"),
                  QStringLiteral("--password-file"), passwordFile, QStringLiteral("restore"),
                  QStringLiteral("latest"), QStringLiteral("--tag"), local.at(0), QStringLiteral("--target"),
                  restored});
    ASSERT_TRUE(restic.waitForFinished(180000));
    ASSERT_EQ(restic.exitCode(), 0) << restic.readAll().toStdString();
    // The snapshot has to hold the backup's contents at its top. Were they stored below the
    // backup's full path, diff would report "Only in" lines for both trees.
    EXPECT_EQ(differences(backups + '/' + local.at(0), restored), QString());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
    env.insert(QStringLiteral("RCLONE_CONFIG"), sftp.rcloneConfig());
    env.insert(QStringLiteral("RESTIC_CACHE_DIR"), server.root() + QStringLiteral("/restic-cache"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(VARN_TOOL_PATH), {QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_TRUE(tool.waitForFinished(120000));
    const QByteArray out = tool.readAllStandardOutput();
    // Output that is not JSON, or has no "backups", turns into an empty array here, so the size
    // check fails and prints what the tool wrote.
    const QJsonArray listed = QJsonDocument::fromJson(out).object().value("backups").toArray();
    ASSERT_EQ(listed.size(), 1) << out.toStdString();
    // The comparison is with a JSON boolean: a missing "offsite" key or the string "true" does not
    // match.
    EXPECT_EQ(listed.at(0).toObject().value("offsite"), QJsonValue(true)) << out.toStdString();
}

} // namespace
