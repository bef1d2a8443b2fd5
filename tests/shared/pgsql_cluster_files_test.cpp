// What of a PostgreSQL data folder a backup leaves out, and what the postmaster's files say about the
// cluster.

#include "EngineTestSupport.h"
#include "FileFlipper.h"
#include "TempServer.h"
#include "VarnPgCluster.h"
#include "VarnPgExclusions.h"
#include "VarnPgsqlCopy.h"
#include "VarnTreeCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

struct ExclusionCase
{
    const char *relative;
    bool leftOut;
};

class PgsqlExclusion : public ::testing::TestWithParam<ExclusionCase>
{
};

TEST_P(PgsqlExclusion, FollowsPostgresBaseBackupRules)
{
    EXPECT_EQ(varnpgsql::leftOutOfBackup(QString::fromUtf8(GetParam().relative)), GetParam().leftOut)
        << GetParam().relative;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PgsqlExclusion,
    ::testing::Values(ExclusionCase{"postmaster.pid", true}, ExclusionCase{"postmaster.opts", true},
                      // Only the cluster's own files at the top, not a table file of that name.
                      ExclusionCase{"base/1/postmaster.pid", false},
                      // The folders stay, their contents go.
                      ExclusionCase{"pg_replslot", false}, ExclusionCase{"pg_replslot/slot1/state", true},
                      ExclusionCase{"pg_dynshmem/mmap.1", true}, ExclusionCase{"pg_notify/0000", true},
                      ExclusionCase{"pg_serial/0000", true}, ExclusionCase{"pg_snapshots/x", true},
                      ExclusionCase{"pg_stat_tmp/global.stat", true}, ExclusionCase{"pg_subtrans/0000", true},
                      ExclusionCase{"pg_stat/pgstat.stat", false},
                      // Temporary files and folders anywhere.
                      ExclusionCase{"base/pgsql_tmp", true},
                      ExclusionCase{"base/pgsql_tmp/pgsql_tmp1.0", true},
                      ExclusionCase{"pg_tblspc/16400/PG_15_1/pgsql_tmp/x", true},
                      // What a base backup must hold.
                      ExclusionCase{"PG_VERSION", false}, ExclusionCase{"global/pg_control", false},
                      ExclusionCase{"pg_wal/000000010000000000000001", false},
                      ExclusionCase{"base/5/16384", false}, ExclusionCase{"pg_xact/0000", false}));

TEST(PgsqlRestoreExclusion, OnlyInsideThePgsqlItem)
{
    EXPECT_TRUE(varnpgsql::leftOutOfRestore(QStringLiteral("pgsql/postmaster.pid")));
    EXPECT_TRUE(varnpgsql::leftOutOfRestore(QStringLiteral("pgsql/postmaster.opts")));
    EXPECT_FALSE(varnpgsql::leftOutOfRestore(QStringLiteral("pgsql/PG_VERSION")));
    EXPECT_FALSE(varnpgsql::leftOutOfRestore(QStringLiteral("report/postmaster.pid")));
    EXPECT_FALSE(varnpgsql::leftOutOfRestore(QStringLiteral("postmaster.pid")));
}

TEST(PostmasterPid, LinesGiveTheConnection)
{
    struct Case
    {
        QString text;
        bool parsed;
        qint64 pid;
        int port;
        QString host;
    } cases[] = {
        // Linux: the socket folder is where a client connects.
        {QStringLiteral(
             "4242\n/srv/pgsql\n1700000000\n5433\n/run/postgresql\n*\n  5433001    32768\nready   \n"),
         true, 4242, 5433, QStringLiteral("/run/postgresql")},
        // Windows has no socket folder: the listen address, wildcards meaning this machine.
        {QStringLiteral("77\r\nC:/pgsql\r\n1700000000\r\n5432\r\n\r\n*\r\n"), true, 77, 5432,
         QStringLiteral("localhost")},
        {QStringLiteral("77\nC:/pgsql\n1\n5432\n\n10.0.0.5,127.0.0.1\n"), true, 77, 5432,
         QStringLiteral("10.0.0.5")},
        {QStringLiteral("77\nC:/pgsql\n1\n5432\n\n::\n"), true, 77, 5432, QStringLiteral("::1")},
        // A postgres in single-user mode writes its pid negated.
        {QStringLiteral("-99\n/d\n1\n5432\n/tmp\n"), true, 99, 5432, QStringLiteral("/tmp")},
        // A file cut short or not a pid file: no running cluster can be told from it.
        {QStringLiteral("4242\n/srv/pgsql\n"), false, 0, 0, QString()},
        {QStringLiteral("garbage\n/d\n1\nport\n"), false, 0, 0, QString()},
        {QString(), false, 0, 0, QString()},
    };
    for (const Case &c : cases) {
        VarnPgClusterState state;
        ASSERT_EQ(varnpgsql::parsePostmasterPid(c.text, state), c.parsed) << c.text.toStdString();
        if (!c.parsed)
            continue;
        EXPECT_EQ(state.pid, c.pid);
        EXPECT_EQ(state.port, c.port);
        EXPECT_EQ(state.connectionHost(), c.host) << c.text.toStdString();
    }
}

TEST(PostmasterOpts, FirstLineNamesThePostgresProgram)
{
    EXPECT_EQ(varnpgsql::postgresProgramOf(QStringLiteral(
                  "/usr/lib/postgresql/15/bin/postgres \"-D\" \"/srv/data\" \"-p\" \"5433\"\n")),
              QStringLiteral("/usr/lib/postgresql/15/bin/postgres"));
    // An unquoted path with spaces, as pg_ctl writes it on Windows.
    EXPECT_EQ(varnpgsql::postgresProgramOf(
                  QStringLiteral("C:/Program Files/PostgreSQL/15/bin/postgres.exe \"-D\" \"C:/Data\"\r\n")),
              QStringLiteral("C:/Program Files/PostgreSQL/15/bin/postgres.exe"));
    EXPECT_EQ(varnpgsql::postgresProgramOf(QStringLiteral("/opt/pg/bin/postgres\n")),
              QStringLiteral("/opt/pg/bin/postgres"));
    EXPECT_EQ(varnpgsql::postgresProgramOf(QString()), QString());
}

TEST(ClusterState, RunsOnlyWhileThePidFileNamesALiveProcess)
{
    const QString folder = QStringLiteral(VARN_BINARY_DIR "/pgsql-state-test");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto writePid = [&](qint64 pid) {
        QFile file(folder + QStringLiteral("/postmaster.pid"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QStringLiteral("%1\n%2\n1\n5433\n/tmp\n\n").arg(pid).arg(folder).toUtf8());
    };
    EXPECT_FALSE(varnpgsql::readClusterState(folder).running) << "no postmaster.pid";
    writePid(QCoreApplication::applicationPid());
    const VarnPgClusterState live = varnpgsql::readClusterState(folder);
    EXPECT_TRUE(live.running);
    EXPECT_EQ(live.port, 5433);
    writePid(0x7ffffff0); // no such process: a crash, or a copied folder
    EXPECT_FALSE(varnpgsql::readClusterState(folder).running);
    QDir(folder).removeRecursively();
}

// A WAL file that goes while pgsql is copied (listed, then gone when its turn came) is never skipped in
// silence: that copy is unproven, and names it; a copy that holds every file is not. (A file already gone
// when its folder is listed is one the copy never saw.)
TEST(PgsqlFileCopy, AWalFileThatGoesMakesTheCopyUnproven)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString source = root.filePath(QStringLiteral("pgsql"));
    makeTreeIn(source, {QStringLiteral("PG_VERSION"), QStringLiteral("pg_wal/000000010000000000000001"),
                        QStringLiteral("base/1/123")});
    const QString wal = QStringLiteral("pg_wal/000000010000000000000001");
    FileFlipper flipper(source + QLatin1Char('/') + wal, root.filePath(QStringLiteral("spare")));
    ASSERT_TRUE(flipper.isRunning());
    int unprovenCopies = 0;
    for (int round = 0; round < 1000 && unprovenCopies < 3; ++round) {
        const QString target = root.filePath(QStringLiteral("copy-%1").arg(round));
        VarnTreeCopy copy(false);
        const qint64 mark = logMark();
        const VarnPgsqlCopyOutcome outcome = copyPgsqlItem({source, target, QString(), QString(), &copy});
        ASSERT_TRUE(outcome.written) << outcome.failure.toStdString();
        // The copy's own word that it listed the file and found it gone.
        const bool wentDuringCopy =
            !logMessagesSince(mark).filter(QStringLiteral("gone before it was copied")).isEmpty();
        EXPECT_EQ(!outcome.unproven.isEmpty(), wentDuringCopy) << outcome.unproven.toStdString();
        if (wentDuringCopy) {
            ++unprovenCopies;
            EXPECT_FALSE(QFile::exists(target + QLatin1Char('/') + wal));
            EXPECT_TRUE(outcome.unproven.contains(wal)) << outcome.unproven.toStdString();
        }
    }
    if (unprovenCopies == 0)
        GTEST_SKIP() << "the WAL file never went between its listing and its copy in 1000 rounds";
}
