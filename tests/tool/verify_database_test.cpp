// verify's database checks on backups whose pgsql is a real PostgreSQL 15 cluster: a base backup taken
// with pg_basebackup from a running test cluster (as a protocol-made backup holds it), or a stopped
// cluster's files. The worker makes the backups of both kinds; VarnBackupTool checks them, run as root
// (PostgreSQL then runs as another account) and as an unprivileged user.

#include "LiveProcesses.h"
#include "PgToolFixture.h"
#include "Unprivileged.h"
#include "VarnBackupAndRestore.h"
#include "VarnPgBackupCheck.h"
#include "VarnPgBinaries.h"
#include "WaitUntil.h"

#include <QDirIterator>

namespace {

const QString kBackupName = QStringLiteral("2024-05-21-23-00-01.bak");

class VerifyDatabase : public PgToolFixture<::testing::TestWithParam<bool>> // true: archive backups
{
protected:
    void SetUp() override
    {
        PgToolFixture::SetUp();
        if (!readyForMore())
            return;
        QString error;
        cluster = std::make_unique<PgTestCluster>(server.root() + QStringLiteral("/cluster"));
        ASSERT_TRUE(cluster->init(&error) && cluster->start(&error)) << error.toStdString();
        cluster->query(QStringLiteral("CREATE TABLE kept AS SELECT g AS id, md5(g::text) AS note "
                                      "FROM generate_series(1, 20000) g"),
                       &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    QString pgsql() const { return server.path(QStringLiteral("pgsql")); }
    QString backup() const { return server.root() + QStringLiteral("/backups/") + kBackupName; }

    // The server's pgsql becomes a base backup of the running cluster, as PostgreSQL's backup protocol
    // gives it: plain files, the WAL streamed beside them, and its backup_manifest.
    void takeBaseBackupAsServerData()
    {
        QDir(pgsql()).removeRecursively();
        int code = -1;
        const QString output =
            runProgram(PgTestCluster::binDir() + QStringLiteral("/pg_basebackup"),
                       {QStringLiteral("-D"), pgsql(), QStringLiteral("-Fp"), QStringLiteral("-X"),
                        QStringLiteral("stream"), QStringLiteral("-c"), QStringLiteral("fast"),
                        QStringLiteral("-h"), cluster->socketFolder(), QStringLiteral("-p"),
                        QString::number(cluster->port()), QStringLiteral("-U"), QStringLiteral("postgres")},
                       &code);
        ASSERT_EQ(code, 0) << output.toStdString();
        ASSERT_TRUE(QFileInfo::exists(pgsql() + QStringLiteral("/backup_manifest")));
    }

    // The server's pgsql becomes a copy of the stopped cluster's files (no manifest).
    void copyStoppedClusterAsServerData()
    {
        QString error;
        ASSERT_TRUE(cluster->stop(&error)) << error.toStdString();
        QDir(pgsql()).removeRecursively();
        int code = -1;
        const QString output =
            runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), cluster->dataFolder(), pgsql()}, &code);
        ASSERT_EQ(code, 0) << output.toStdString();
    }

    // The file of the table "kept", below the data folder ("base/5/16384").
    QString keptRelationFile()
    {
        QString error;
        const QString file = cluster->query(QStringLiteral("SELECT pg_relation_filepath('kept')"), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return file;
    }

    void makeBackup(bool archive)
    {
        server.writeConfig(
            {{QStringLiteral("BackUpParameters/backuppath"), server.root() + QStringLiteral("/backups")},
             {QStringLiteral("BackupAndRestoreOption/BackupType"),
              archive ? QStringLiteral("1") : QStringLiteral("2")}});
        QDir().mkpath(server.root() + QStringLiteral("/backups"));
        QString target = backup();
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        ASSERT_TRUE(worker.backup(target));
    }

    // Nothing of the scratch copies is left in the tool's temporary folder.
    void expectNoScratchLeft()
    {
        EXPECT_TRUE(QDir(scratchTemp.path())
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                        .isEmpty());
    }

    std::unique_ptr<PgTestCluster> cluster;
};

std::string kindName(const ::testing::TestParamInfo<bool> &info)
{
    return info.param ? "Archive" : "Folder";
}

TEST_P(VerifyDatabase, ABaseBackupPassesPgVerifybackupAndStartsOnAScratchCopy)
{
    ASSERT_NO_FATAL_FAILURE(takeBaseBackupAsServerData());
    ASSERT_NO_FATAL_FAILURE(makeBackup(GetParam()));

    const ToolRun run = runTool({QStringLiteral("verify"), kBackupName, QStringLiteral("--start-database")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("pgsql: pg_verifybackup (PostgreSQL 15")) &&
                run.out.contains(QStringLiteral("backup successfully verified")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("pgsql: database started and answered: recovery finished")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("warning"))) << run.out.toStdString();
    expectNoScratchLeft();
    // The backup itself is left as it was: no pid file or scratch settings were written into it.
    EXPECT_FALSE(QFileInfo::exists(backup() + QStringLiteral("/pgsql/postmaster.pid")));
}

// The byte changes before the backup is written, so the backup's own check (CRC, content hash) finds the
// file as written: only PostgreSQL's manifest knows it is not what the cluster had.
TEST_P(VerifyDatabase, ARelationFileChangedBeforeTheBackupIsNamedByPgVerifybackup)
{
    ASSERT_NO_FATAL_FAILURE(takeBaseBackupAsServerData());
    const QString relation = keptRelationFile();
    QFile file(pgsql() + QLatin1Char('/') + relation);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << relation.toStdString();
    ASSERT_TRUE(file.seek(8192 + 100));
    const char original = file.read(1).at(0);
    file.seek(8192 + 100);
    file.write(QByteArray(1, static_cast<char>(original ^ 0x5a)));
    file.close();
    ASSERT_NO_FATAL_FAILURE(makeBackup(GetParam()));

    const ToolRun run = runTool({QStringLiteral("verify"), kBackupName, QStringLiteral("--start-database")});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(kBackupName + QStringLiteral(": DAMAGED"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("pgsql: pg_verifybackup found damage: ")) &&
                run.out.contains(relation))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("started and answered"))) << run.out.toStdString();
    expectNoScratchLeft();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, VerifyDatabase, ::testing::Values(false, true), kindName);

// The tool killed (kill -9) while the database runs on its scratch copy: the server and every process it
// started end within 5 s.
TEST_F(VerifyDatabase, AKilledToolLeavesNoDatabaseRunning)
{
    ASSERT_NO_FATAL_FAILURE(takeBaseBackupAsServerData());
    ASSERT_NO_FATAL_FAILURE(makeBackup(false));
    QProcess tool;
    startTool(tool, {QStringLiteral("verify"), kBackupName, QStringLiteral("--start-database")});
    ASSERT_TRUE(tool.waitForStarted());

    // The server has started processes of its own (checkpointer, walwriter, ...).
    QList<ProcessIdentity> database;
    const auto serverRuns = [&] {
        database = processesBelow(tool.processId());
        for (const ProcessIdentity &process : database) {
            for (const ProcessIdentity &parent : database) {
                if (process.name == QLatin1String("postgres") && parent.name == QLatin1String("postgres") &&
                    process.parent == parent.pid)
                    return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return serverRuns() || tool.state() == QProcess::NotRunning; }, 120000, 10));
    ASSERT_EQ(tool.state(), QProcess::Running) << tool.readAll().toStdString();

    tool.kill();
    EXPECT_TRUE(waitUntil([&] { return stillRunning(database).isEmpty(); }, 5000))
        << "still running: " << describeProcesses(stillRunning(database)).toStdString();
    killStillRunning(database);
}

// Programs are taken from --pg-bin alone: one without pg_verifybackup leaves the manifest unchecked,
// which is a warning and never a pass, while the cluster is still started by the programs it holds.
TEST_F(VerifyDatabase, WithoutPgVerifybackupTheManifestIsAWarningNotAPass)
{
    ASSERT_NO_FATAL_FAILURE(takeBaseBackupAsServerData());
    ASSERT_NO_FATAL_FAILURE(makeBackup(false));
    QTemporaryDir chosen;
    // postgres, run as another account when the test runs as root, finds its own files through the link.
    QFile::setPermissions(chosen.path(), QFile::permissions(chosen.path()) | QFileDevice::ExeOther);
    for (const char *name : {"postgres", "psql", "pg_isready"})
        ASSERT_TRUE(QFile::link(PgTestCluster::binDir() + QLatin1Char('/') + QLatin1String(name),
                                chosen.path() + QLatin1Char('/') + QLatin1String(name)));

    const ToolRun run = runTool({QStringLiteral("verify"), kBackupName, QStringLiteral("--pg-bin"),
                                 chosen.path(), QStringLiteral("--start-database")});
    EXPECT_EQ(run.exitCode, 4) << run.out.toStdString();
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("warning: pgsql: not checked: no pg_verifybackup of PostgreSQL 15")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("successfully verified"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("database started and answered"))) << run.out.toStdString();
    expectNoScratchLeft();
}

// A backup whose pgsql was not made through the protocol is still started on request: a stopped
// cluster's files start; with its control file damaged, the database does not, and that is damage.
TEST_F(VerifyDatabase, AStoppedClustersFilesAreStartedAndAFailedStartIsDamage)
{
    ASSERT_NO_FATAL_FAILURE(copyStoppedClusterAsServerData());
    ASSERT_NO_FATAL_FAILURE(makeBackup(true));
    const ToolRun intact =
        runTool({QStringLiteral("verify"), kBackupName, QStringLiteral("--start-database")});
    EXPECT_EQ(intact.exitCode, 0) << intact.out.toStdString();
    EXPECT_TRUE(intact.out.contains(QStringLiteral("no backup_manifest")) &&
                intact.out.contains(QStringLiteral("database started and answered")))
        << intact.out.toStdString();

    QFile::remove(backup());
    ASSERT_TRUE(writeBytes(pgsql() + QStringLiteral("/global/pg_control"), QByteArray(8192, '\0')));
    ASSERT_NO_FATAL_FAILURE(makeBackup(true));
    const ToolRun broken =
        runTool({QStringLiteral("verify"), kBackupName, QStringLiteral("--start-database")});
    EXPECT_EQ(broken.exitCode, 1) << broken.out.toStdString();
    EXPECT_TRUE(
        broken.out.contains(QStringLiteral("pgsql: the database did not start on the copy: postgres ended")))
        << broken.out.toStdString();
    expectNoScratchLeft();
}

// A database that cannot start says why in its PANIC or FATAL line; the lines of the shutdown that follow
// it say nothing about the backup. A stopped cluster's files without the WAL segment its checkpoint lies
// in: the startup process ends with "could not locate a valid checkpoint record".
TEST_F(VerifyDatabase, AFailedStartIsReportedByTheServersPanicLine)
{
    ASSERT_NO_FATAL_FAILURE(copyStoppedClusterAsServerData());
    for (const QString &segment : QDir(pgsql() + QStringLiteral("/pg_wal")).entryList({QStringLiteral("0*")}))
        ASSERT_TRUE(QFile::remove(pgsql() + QStringLiteral("/pg_wal/") + segment));
    ASSERT_NO_FATAL_FAILURE(makeBackup(false));

    const ToolRun run = runTool({QStringLiteral("verify"), kBackupName, QStringLiteral("--start-database")});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("pgsql: the database did not start on the copy: postgres "
                                                "ended")) &&
                run.out.contains(QStringLiteral("PANIC:  could not locate a valid checkpoint record")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("shut down"))) << run.out.toStdString();
    expectNoScratchLeft();
}

// Run by an ordinary account, PostgreSQL runs as that account on its own copy.
TEST_F(VerifyDatabase, AnUnprivilegedUserStartsTheCopyAsItself)
{
    RUN_AS_UNPRIVILEGED();
    ASSERT_NO_FATAL_FAILURE(takeBaseBackupAsServerData());
    ASSERT_NO_FATAL_FAILURE(makeBackup(true));
    VarnPgCheckOptions options;
    options.startDatabase = true;
    options.roles = QStringList{QStringLiteral("postgres")};
    const VarnPgCheckResult result = checkBackupDatabase(backup(), options);
    EXPECT_TRUE(result.problems.isEmpty() && result.warnings.isEmpty())
        << (result.problems + result.warnings).value(0).reason.toStdString();
    ASSERT_EQ(result.shown.size(), 2) << result.shown.join('\n').toStdString();
    EXPECT_TRUE(result.shown.at(1).startsWith(QStringLiteral("database started and answered")));
}

} // namespace

namespace {

// A folder backup keeps links as links: a pg_wal linked elsewhere (initdb -X) would lead the started copy
// to write into the server's own WAL. Such a copy is not started, and what it links to stays untouched.
TEST(VerifyDatabaseLinks, ACopyWithALinkLeadingOutIsNotStarted)
{
    if (!PgTestCluster::unavailableReason().isEmpty())
        GTEST_SKIP() << PgTestCluster::unavailableReason().toStdString();
    QTemporaryDir root;
    const QString outside = root.filePath(QStringLiteral("server-wal"));
    makeTreeIn(root.path(), {QStringLiteral("server-wal/000000010000000000000001"),
                             QStringLiteral("backup/pgsql/global/pg_control")});
    ASSERT_TRUE(writeBytes(root.filePath(QStringLiteral("backup/pgsql/PG_VERSION")), "15\n"));
    ASSERT_TRUE(QFile::link(outside, root.filePath(QStringLiteral("backup/pgsql/pg_wal"))));
    const QStringList before = listTree(outside);

    VarnPgCheckOptions options;
    options.startDatabase = true;
    const VarnPgCheckResult result = checkBackupDatabase(root.filePath(QStringLiteral("backup")), options);
    EXPECT_TRUE(result.problems.isEmpty());
    ASSERT_EQ(result.warnings.size(), 1);
    EXPECT_EQ(
        result.warnings.first().reason,
        QStringLiteral("not started: pg_wal is a link that leads out of the copy, which the database would "
                       "write through"));
    EXPECT_EQ(listTree(outside), before);
    EXPECT_EQ(readBytes(outside + QStringLiteral("/000000010000000000000001")), QByteArray("data"));
}

} // namespace
