// Backups back from an off-site repository with VarnBackupTool: `list` names the snapshots that are only
// there, and `restore NAME --from-offsite --to FOLDER` takes a folder backup and an archive backup out of a
// restic repository on a folder target and restores them as local backups are restored. diff and unzip are
// the independent judges, file by file.

#include "../shared/EngineTestSupport.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "TestFiles.h"
#include "VarnBackupAndRestore.h"
#include "VarnOffsiteCopy.h"
#include "VarnServerConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Makes a folder backup and an archive backup inside the test process, copies both off-site in one
// round, deletes the local ones and then drives the tool as a separate process. The fixture ties
// the steps together: its sample server holds the backup folder, the repository and the password
// file, and the configuration names them to the copy round. The order is what gives the checks
// their force: the expected contents are set aside before the local backups go, and the tool runs
// only once the repository alone can supply them.
const QString kFolderName = QStringLiteral("2024-05-20-23-00-01.bak");
const QString kArchiveName = QStringLiteral("2024-05-21-23-00-01.bak");
// The top-level entries compared after a restore. diff -r takes a folder or a plain file, so the
// database can stand in the same list as the folders.
const QStringList kItems{"projects", "ocr", "report", "etender", "pgsql", "VarnServerDB.db"};

struct ToolRun
{
    // Stays -1 when the tool did not end normally, which no exit code of the tool can be mistaken
    // for.
    int exitCode = -1;
    QString out;
    QString err;
};

class OffsiteRestore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.install();
        QString error;
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        QDir().mkpath(backupFolder());
        QDir().mkpath(target());
        ASSERT_TRUE(writeBytes(passwordFile(), "the off-site repository's password\n"));
        // Mode 0600: the password is readable and writable by its owner alone.
        ASSERT_TRUE(QFile::setPermissions(passwordFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Keeps restic's cache inside the sample server's root instead of the user's home. Set in
        // this process, it reaches the copy round, and runTool hands it on with the system
        // environment.
        qputenv("RESTIC_CACHE_DIR", QFile::encodeName(server.root() + QStringLiteral("/restic-cache")));
    }

    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QString backup(const QString &name) const { return backupFolder() + QLatin1Char('/') + name; }
    QString target() const { return server.root() + QStringLiteral("/nas/varn"); }
    QString passwordFile() const { return server.root() + QStringLiteral("/offsite-password"); }

    // The backup type is one setting for the whole server, 1 for an archive and 2 for a folder, so
    // it is written anew before each backup. The off-site settings are the same both times, and
    // the last call's stay in force for the copy round and the tool.
    void configure(bool archive)
    {
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackUpParameters/offsitepath"), target()},
                            {QStringLiteral("BackUpParameters/offsiterepository"), QStringLiteral("true")},
                            {QStringLiteral("BackUpParameters/offsitepasswordfile"), passwordFile()},
                            {QStringLiteral("BackupAndRestoreOption/BackupType"),
                             archive ? QStringLiteral("1") : QStringLiteral("2")}});
    }

    void makeBackup(const QString &name, bool archive)
    {
        configure(archive);
        QString path = backup(name);
        VarnBackupAndRestore worker(path, VarnBackupAndRestore::Backup);
        ASSERT_TRUE(worker.backup(path));
    }

    // One round of the off-site copy, as the program runs it after a success.
    void copyOffsite()
    {
        const VarnOffsiteSettings settings = VarnServerConfig().getOffsite();
        // Never set to true here, so the round is not asked to stop early. The target and the
        // round get the same flag.
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        QString error;
        const std::unique_ptr<VarnOffsiteTarget> offsite = makeOffsiteTarget(settings, stop, error);
        ASSERT_TRUE(offsite) << error.toStdString();
        // The round is told a fixed time, about two hours after the newer backup's name (21 May,
        // 23:00:01), so that its outcome does not hang on the day the test runs.
        ASSERT_TRUE(varnoffsitecopy::runRound(backupFolder(), settings, *offsite,
                                              QDateTime(QDate(2024, 5, 22), QTime(1, 0)), *stop, error))
            << error.toStdString();
    }

    ToolRun runTool(const QStringList &arguments)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
        // A temporary folder of the tool's own, so that the test can look for what a restore left
        // in it.
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        tool.setProcessEnvironment(env);
        tool.start(toolUnderTest(), arguments);
        tool.waitForFinished(300000);
        // After a crash or a signal the exit code means nothing, so -1 is reported in its place.
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromUtf8(tool.readAllStandardOutput()),
                QString::fromUtf8(tool.readAllStandardError())};
    }

    TempServer server;
    PrivateTempPath temp;
};

// Both kinds of backup, gone from the backup folder, come back from the repository with every file.
TEST_F(OffsiteRestore, BothKindsComeBackFromTheRepositoryFileByFile)
{
    // Both backups are there before the one copy round, which has to put the two of them into the
    // repository.
    makeBackup(kFolderName, false);
    makeBackup(kArchiveName, true);
    copyOffsite();
    // What each held, read by independent readers before the local backups go.
    const QString expectedFolder = server.root() + QStringLiteral("/expected-folder");
    const QString expectedArchive = server.root() + QStringLiteral("/expected-archive");
    runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), backup(kFolderName), expectedFolder});
    runProgram(QStringLiteral("unzip"),
               {QStringLiteral("-q"), backup(kArchiveName), QStringLiteral("-d"), expectedArchive});
    // With the local backups gone, a restore that succeeds can only have read the repository.
    ASSERT_TRUE(QDir(backup(kFolderName)).removeRecursively());
    ASSERT_TRUE(QFile::remove(backup(kArchiveName)));

    const ToolRun list = runTool({QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    // The newest comes first: the archive of 21 May before the folder of 20 May.
    EXPECT_EQ(QJsonDocument::fromJson(list.out.toUtf8()).object().value("offsiteOnly").toArray(),
              (QJsonArray{kArchiveName, kFolderName}))
        << list.out.toStdString();
    // The plain list pads the name to 36 columns: 23 characters and 13 spaces, then the two spaces
    // before the note.
    EXPECT_TRUE(
        runTool({QStringLiteral("list")}).out.contains(kFolderName.leftJustified(36) + "  off-site only"));

    const struct
    {
        QString name;
        QString expected;
    } cases[] = {{kFolderName, expectedFolder}, {kArchiveName, expectedArchive}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString restored = server.root() + QStringLiteral("/restored-") + c.name;
        const ToolRun run = runTool({QStringLiteral("restore"), c.name, QStringLiteral("--from-offsite"),
                                     QStringLiteral("--to"), restored});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        // diff -r also reports a file that is on one side only, so an empty answer means the same
        // files with the same bytes.
        for (const QString &item : kItems)
            EXPECT_EQ(runProgram(QStringLiteral("diff"),
                                 {QStringLiteral("-r"), c.expected + '/' + item, restored + '/' + item})
                          .toStdString(),
                      "")
                << item.toStdString();
        // Looked at after each restore, so a leftover is reported under the backup that caused it.
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
            << "the private staging folder stayed";
    }

    // A part of a backup only off-site: only that part is written.
    const QString part = server.root() + QStringLiteral("/restored-part");
    const ToolRun partRun =
        runTool({QStringLiteral("restore"), kFolderName, QStringLiteral("--from-offsite"),
                 QStringLiteral("--only"), QStringLiteral("report"), QStringLiteral("--to"), part});
    ASSERT_EQ(partRun.exitCode, 0) << partRun.out.toStdString() << partRun.err.toStdString();
    // The exact list matters: another item beside report would mean that --only did not limit what
    // was written.
    EXPECT_EQ(QDir(part).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"report"});
    EXPECT_EQ(
        runProgram(QStringLiteral("diff"), {QStringLiteral("-r"), expectedFolder + QStringLiteral("/report"),
                                            part + QStringLiteral("/report")})
            .toStdString(),
        "");

    // No backup of 19 May was ever made, so the repository cannot know the name, and the tool has
    // to say so with exit code 2.
    const ToolRun missing = runTool({QStringLiteral("restore"), QStringLiteral("2024-05-19-23-00-01.bak"),
                                     QStringLiteral("--from-offsite"), QStringLiteral("--to"),
                                     server.root() + QStringLiteral("/nothing")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("holds no complete snapshot of 2024-05-19-23-00-01.bak")))
        << missing.err.toStdString();
}

} // namespace
