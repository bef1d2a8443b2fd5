// The real program killed while pg_basebackup takes a running PostgreSQL 15 cluster as the server's
// pgsql. pg_basebackup streams the WAL from a forked process of its own, which holds a temporary
// replication slot and a walsender on the server. Within 5 s of the kill (kill -9, or a SIGTERM, which
// the program leaves at its default) no process of that backup runs, and the server holds no replication
// slot and no walsender.

#include "LiveProcesses.h"
#include "PgTestCluster.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "WaitUntil.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

namespace {

const QString kBaseBackup = QStringLiteral("pg_basebackup");

// pg_basebackup's WAL stream: a pg_basebackup whose parent is the main pg_basebackup, which *main names.
bool findWalStream(const QList<ProcessIdentity> &processes, ProcessIdentity *main)
{
    for (const ProcessIdentity &stream : processes) {
        for (const ProcessIdentity &parent : processes) {
            if (stream.name == kBaseBackup && parent.name == kBaseBackup && stream.parent == parent.pid) {
                *main = parent;
                return true;
            }
        }
    }
    return false;
}

class KilledDuringBaseBackup : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        const QString missing = PgTestCluster::unavailableReason();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(services.isReady()) << services.errorText().toStdString();
        QString error;
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        QDir().mkpath(server.path(QStringLiteral("Log")));
        // The last success long ago: the program backs up at once.
        server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), server.root() + "/backups"},
                            {QStringLiteral("BackupAndRestoreOption/BackupType"), QStringLiteral("2")}});
        cluster = std::make_unique<PgTestCluster>(server.path(QStringLiteral("pgsql")));
        ASSERT_TRUE(cluster->init(&error) && cluster->start(&error)) << error.toStdString();
        // Enough data that the copy is still under way when it is looked at.
        ASSERT_TRUE(cluster->pgbenchInit(20, &error)) << error.toStdString();
    }

    QString countOf(const QString &view)
    {
        QString error;
        const QString count = cluster->query(QStringLiteral("SELECT count(*) FROM ") + view, &error);
        return error.isEmpty() ? count : error;
    }

    TempServer server;
    ServiceBus services;
    std::unique_ptr<PgTestCluster> cluster;
};

TEST_P(KilledDuringBaseBackup, LeavesNoProcessNoSlotAndNoWalsender)
{
    ProgramOptions options;
    options.systemBusAddress = services.address();
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());

    // Looked for often: the WAL stream of a small cluster's copy lives a second or two. The main process is
    // then held where it is, so that the backup is under way when the program is killed.
    QList<ProcessIdentity> backup;
    ProcessIdentity main;
    ASSERT_TRUE(waitUntil(
        [&] {
            backup = processesBelow(program.pid());
            return findWalStream(backup, &main) || !program.isRunning();
        },
        120000, 1))
        << programLog(server).toStdString();
    ASSERT_TRUE(program.isRunning()) << programLog(server).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(main.pid), SIGSTOP), 0);
    // The WAL stream runs on while the main process is held; its walsender may be counted a moment late.
    ASSERT_TRUE(waitUntil(
        [&] {
            return countOf(QStringLiteral("pg_replication_slots")) == QLatin1String("1") &&
                   countOf(QStringLiteral("pg_stat_replication")) == QLatin1String("2");
        },
        20000))
        << "the WAL stream's temporary slot and the walsenders of the copy and of the WAL stream: slots "
        << countOf(QStringLiteral("pg_replication_slots")).toStdString() << ", walsenders "
        << countOf(QStringLiteral("pg_stat_replication")).toStdString();
    backup = processesBelow(program.pid());

    ::kill(static_cast<pid_t>(program.pid()), GetParam());
    EXPECT_TRUE(waitUntil(
        [&] {
            return stillRunning(backup).isEmpty() &&
                   countOf(QStringLiteral("pg_replication_slots")) == QLatin1String("0") &&
                   countOf(QStringLiteral("pg_stat_replication")) == QLatin1String("0");
        },
        5000))
        << "still running: " << describeProcesses(stillRunning(backup)).toStdString()
        << "; slots: " << countOf(QStringLiteral("pg_replication_slots")).toStdString()
        << "; walsenders: " << countOf(QStringLiteral("pg_stat_replication")).toStdString();
    EXPECT_TRUE(program.waitForExit(5000));
    killStillRunning(backup);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledDuringBaseBackup, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGKILL ? "Sigkill" : "Sigterm");
                         });

} // namespace
