// The server's pgsql item is the data folder of a PostgreSQL cluster that keeps writing while it is
// backed up. Each case runs a real cluster (PostgreSQL 15 from Debian) as the sample server's pgsql: a
// backup of it under pgbench load, with checkpoints forced while the backup runs, is restored and must
// start and hold the four pgbench sums in agreement with pg_amcheck clean; where the backup protocol
// cannot be used, the backup is made but marked unproven, and list, verify and status say so.

#include "BackupWorkerFixture.h"
#include "PgTestCluster.h"
#include "ToolCommon.h"
#include "VarnBackupCatalog.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnRestoreWriter.h"
#include "VarnUnprovenDatabase.h"

#include <QFile>
#include <QThread>

#include <memory>

namespace {

constexpr int kScale = 5;
constexpr int kRounds = 2;

struct ToolAnswer
{
    int code = -1;
    QString text;
};

ToolAnswer runToolVerb(int (*verb)(const QStringList &, varntool::ToolOutput &), const QStringList &arguments)
{
    ToolAnswer answer;
    QTextStream outStream(&answer.text);
    QTextStream errStream(&answer.text);
    varntool::ToolOutput output{outStream, errStream};
    answer.code = verb(arguments, output);
    outStream.flush();
    errStream.flush();
    return answer;
}

} // namespace

class PgsqlBackup : public BackupWorker
{
protected:
    void SetUp() override
    {
        const QString missing = PgTestCluster::unavailableReason();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        makeServer();
        cluster = std::make_unique<PgTestCluster>(server.path(QStringLiteral("pgsql")));
        QString error;
        ASSERT_TRUE(cluster->init(&error)) << error.toStdString();
        ASSERT_TRUE(cluster->start(&error)) << error.toStdString();
    }

    void useKind(const QString &kind, const QString &pgUser = QString())
    {
        server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"),
                             kind == QLatin1String("folder") ? QString::number(varnconst::kFolderBackupType)
                                                             : QStringLiteral("1")},
                            {QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackUpParameters/pguser"), pgUser}});
    }

    // One backup; while it runs, the main thread forces checkpoints, so that one falls inside the copy.
    bool backUpWithCheckpoints(const QString &stamp, QString *unproven)
    {
        QDir().mkpath(backupFolder());
        QString target = backupPath(stamp);
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        bool whole = false;
        std::unique_ptr<QThread> thread(QThread::create([&] { whole = worker.backup(target); }));
        thread->start();
        int checkpoints = 0;
        while (!thread->wait(300)) {
            QString ignored; // a checkpoint may meet the backup's own
            checkpoints += cluster->checkpoint(&ignored) ? 1 : 0;
        }
        *unproven = worker.unprovenDatabase();
        return whole;
    }

    // Restores the backup into a fresh folder, starts PostgreSQL on its pgsql and checks it.
    void expectRestoredClusterConsistent(const QString &stamp)
    {
        const QString restored = server.root() + QStringLiteral("/restored-") + stamp;
        QDir().mkpath(restored);
        const VarnRestoreWrite write = varnrestore::writeItems(backupPath(stamp), restored);
        ASSERT_TRUE(write.ok) << write.error.toStdString();
        const QString pgsql = restored + QStringLiteral("/pgsql");
        EXPECT_FALSE(QFile::exists(pgsql + QStringLiteral("/postmaster.pid")));
        EXPECT_FALSE(QFile::exists(pgsql + QStringLiteral("/postmaster.opts")));
        PgTestCluster copy(pgsql);
        QString error;
        ASSERT_TRUE(copy.start(&error)) << error.toStdString();
        EXPECT_TRUE(copy.checkConsistent(&error)) << error.toStdString();
        EXPECT_NE(copy.query(QStringLiteral("SELECT count(*) FROM pgbench_history"), &error),
                  QStringLiteral("0"))
            << "the load wrote nothing before the backup";
    }

    std::unique_ptr<PgTestCluster> cluster;
};

class PgsqlBackupKinds : public PgsqlBackup, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(PgsqlBackupKinds, RunningClusterUnderLoadRestoresConsistent)
{
    useKind(QString::fromLatin1(GetParam()));
    QString error;
    ASSERT_TRUE(cluster->pgbenchInit(kScale, &error)) << error.toStdString();
    ASSERT_TRUE(cluster->startLoad(4, &error)) << error.toStdString();
    QThread::sleep(1);
    for (int round = 0; round < kRounds; ++round) {
        const QString stamp = QStringLiteral("2024-05-2%1-23-00-01").arg(round + 1);
        QString unproven;
        ASSERT_TRUE(backUpWithCheckpoints(stamp, &unproven)) << "round " << round;
        EXPECT_TRUE(unproven.isEmpty()) << unproven.toStdString();
        EXPECT_TRUE(varnunproven::reasonIn(backupPath(stamp)).isEmpty());
        // The backup's manifest (folder) or CRCs (archive) cover what pg_basebackup wrote.
        const VarnVerifyResult verified = VarnBackupVerifier().verify(backupPath(stamp));
        EXPECT_TRUE(verified.isWhole()) << verified.firstProblem().toStdString();
        EXPECT_TRUE(verified.warnings.isEmpty());
        expectRestoredClusterConsistent(stamp);
    }
}

TEST_P(PgsqlBackupKinds, StoppedClusterIsCopiedWithoutItsPostmasterFiles)
{
    useKind(QString::fromLatin1(GetParam()));
    QString error;
    ASSERT_TRUE(cluster->pgbenchInit(1, &error)) << error.toStdString();
    // One pgbench-like transaction, so that the restored sums are not all zero.
    cluster->query(QStringLiteral("UPDATE pgbench_accounts SET abalance = abalance + 7 WHERE aid < 5; "
                                  "UPDATE pgbench_branches SET bbalance = bbalance + 28 WHERE bid = 1; "
                                  "UPDATE pgbench_tellers SET tbalance = tbalance + 28 WHERE tid = 1; "
                                  "INSERT INTO pgbench_history (tid, bid, aid, delta) VALUES (1, 1, 1, 28)"),
                   &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(cluster->stop(&error)) << error.toStdString();
    // A stopped cluster may still hold postmaster.opts, and a crashed one its postmaster.pid.
    server.writeFile(QStringLiteral("pgsql/postmaster.pid"), "999999999\n/x\n1\n5432\n/tmp\n\n");
    QString unproven;
    ASSERT_TRUE(backUpWithCheckpoints(QStringLiteral("2024-05-21-23-00-01"), &unproven));
    EXPECT_TRUE(unproven.isEmpty()) << unproven.toStdString();
    expectRestoredClusterConsistent(QStringLiteral("2024-05-21-23-00-01"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PgsqlBackupKinds, ::testing::Values("folder", "archive"));

// libpq variables in the program's own environment (a service's settings, an administrator's shell) never
// reach the backup's connection: each of these alone would make pg_basebackup fail.
TEST_F(PgsqlBackup, TheProgramsPgVariablesDoNotReachTheBackup)
{
    useKind(QStringLiteral("folder"));
    const QList<QPair<const char *, QByteArray>> variables{{"PGGSSENCMODE", "require"},
                                                           {"PGCHANNELBINDING", "require"},
                                                           {"PGTARGETSESSIONATTRS", "standby"},
                                                           {"PGCLIENTENCODING", "NO_SUCH_ENCODING"}};
    for (const auto &variable : variables)
        qputenv(variable.first, variable.second);
    QString unproven;
    const bool whole = backUpWithCheckpoints(QStringLiteral("2024-05-21-23-00-01"), &unproven);
    for (const auto &variable : variables)
        qunsetenv(variable.first);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(unproven.isEmpty()) << unproven.toStdString();
    EXPECT_TRUE(varnunproven::reasonIn(backupPath(QStringLiteral("2024-05-21-23-00-01"))).isEmpty());
}

// A role that may not connect: the backup is made, holds a file copy of pgsql, and is marked unproven
// where list, verify and status find it; the next backup through the protocol ends the warning.
TEST_F(PgsqlBackup, RefusedRoleGivesAnUnprovenBackupThatToolsReport)
{
    useKind(QStringLiteral("folder"), QStringLiteral("no_such_role"));
    const QString stamp = varnbackupcatalog::backupName(VarnClock::now()).section(QLatin1Char('.'), 0, 0);
    QString unproven;
    ASSERT_TRUE(backUpWithCheckpoints(stamp, &unproven));
    EXPECT_TRUE(unproven.contains(QStringLiteral("pg_basebackup ended with exit code")))
        << unproven.toStdString();
    EXPECT_TRUE(unproven.contains(QStringLiteral("no_such_role"))) << unproven.toStdString();
    EXPECT_EQ(varnunproven::reasonIn(backupPath(stamp)), unproven);
    EXPECT_FALSE(QFile::exists(backupPath(stamp) + QStringLiteral("/pgsql/postmaster.pid")));
    EXPECT_TRUE(QFile::exists(backupPath(stamp) + QStringLiteral("/pgsql/PG_VERSION")));

    server.writeFile(QStringLiteral("backupInfo.log"),
                     VarnClock::now().toString(varnconst::kDateTimeFormat).toUtf8() + "\n");
    const ToolAnswer list = runToolVerb(varntool::runList, {});
    EXPECT_TRUE(list.text.contains(QStringLiteral("unproven database copy: ") + unproven))
        << list.text.toStdString();
    const ToolAnswer verify = runToolVerb(varntool::runVerify, {backupPath(stamp)});
    EXPECT_EQ(verify.code, 4) << verify.text.toStdString();
    EXPECT_TRUE(verify.text.contains(QStringLiteral("unproven"))) << verify.text.toStdString();
    const ToolAnswer status = runToolVerb(varntool::runStatus, {});
    EXPECT_EQ(status.code, 1) << status.text.toStdString();
    EXPECT_TRUE(status.text.startsWith(QStringLiteral("BACKUP WARNING"))) << status.text.toStdString();
    EXPECT_TRUE(status.text.contains(unproven)) << status.text.toStdString();

    // The role may connect again: a backup through the protocol, and status is OK.
    useKind(QStringLiteral("folder"));
    QThread::sleep(1);
    const QString next = varnbackupcatalog::backupName(VarnClock::now()).section(QLatin1Char('.'), 0, 0);
    ASSERT_TRUE(backUpWithCheckpoints(next, &unproven));
    EXPECT_TRUE(unproven.isEmpty()) << unproven.toStdString();
    server.writeFile(QStringLiteral("backupInfo.log"),
                     VarnClock::now().toString(varnconst::kDateTimeFormat).toUtf8() + "\n");
    EXPECT_EQ(runToolVerb(varntool::runStatus, {}).code, 0);
}

// pg_basebackup explains a failure in its "error:" line and may add a hint after it: the reason kept and
// shown is the error line. postmaster.pid names a port the server does not listen on.
TEST_F(PgsqlBackup, AFailedBaseBackupIsExplainedByItsErrorLine)
{
    useKind(QStringLiteral("folder"));
    const QString pidFile = server.path(QStringLiteral("pgsql/postmaster.pid"));
    const QByteArray running = readBytes(pidFile);
    QList<QByteArray> lines = running.split('\n');
    ASSERT_GT(lines.size(), 4);
    lines[3] = "1"; // the port: nothing listens there
    ASSERT_TRUE(writeBytes(pidFile, lines.join('\n')));
    QString unproven;
    const bool whole = backUpWithCheckpoints(QStringLiteral("2024-05-21-23-00-01"), &unproven);
    ASSERT_TRUE(writeBytes(pidFile, running));
    ASSERT_TRUE(whole);
    EXPECT_TRUE(
        unproven.contains(QStringLiteral("pg_basebackup ended with exit code 1: pg_basebackup: error: "
                                         "connection to server on socket")))
        << unproven.toStdString();
    EXPECT_FALSE(unproven.contains(QStringLiteral("Is the server running"))) << unproven.toStdString();
}

// No pg_basebackup beside the postgres program the cluster runs as: the same fallback, for an archive.
TEST_F(PgsqlBackup, MissingBaseBackupProgramGivesAnUnprovenArchive)
{
    useKind(QStringLiteral("archive"));
    server.writeFile(QStringLiteral("pgsql/postmaster.opts"),
                     "/nonexistent/postgresql/bin/postgres \"-D\" \"/x\"\n");
    QString unproven;
    ASSERT_TRUE(backUpWithCheckpoints(QStringLiteral("2024-05-21-23-00-01"), &unproven));
    EXPECT_TRUE(unproven.contains(QStringLiteral("/nonexistent/postgresql/bin/pg_basebackup")))
        << unproven.toStdString();
    EXPECT_EQ(varnunproven::reasonIn(backupPath()), unproven);
    const VarnVerifyResult verified = VarnBackupVerifier().verify(backupPath());
    EXPECT_TRUE(verified.isWhole()) << verified.firstProblem().toStdString();
    ASSERT_EQ(verified.warnings.size(), 1);
    EXPECT_EQ(verified.warnings.first().entry, QStringLiteral("pgsql"));
}
