// The server's PostgreSQL cluster keeps a table in a tablespace outside its data folder (a second disk,
// as administrators place them). Every backup must hold that tablespace's data, whether pgsql was taken
// through the backup protocol or copied by its files; VarnBackupTool verify must start the backup's
// cluster without reaching the live tablespace, and restore must put the tablespace back where the
// restored cluster finds it. psql reads the rows back from each cluster started on a restored pgsql.

#include "FakeSystemd.h"
#include "PgToolFixture.h"
#include "PrivateBus.h"
#include "VarnBackupAndRestore.h"

#include <QDirIterator>

namespace {

const QString kBackupName = QStringLiteral("2024-05-21-23-00-01.bak");
const QString kRows = QStringLiteral("20000|200010000"); // count(*) and sum(id) of the table "kept"

// How pgsql gets into the backup.
enum class Way
{
    Protocol, // the running cluster through pg_basebackup
    FileCopy, // the running cluster copied by its files: pg_basebackup is refused (a role it lacks)
    Stopped,  // the stopped cluster copied by its files
};

struct TablespaceCase
{
    const char *label;
    bool archive;
    Way way;
};

class Tablespace : public PgToolFixture<::testing::TestWithParam<TablespaceCase>>
{
protected:
    void SetUp() override
    {
        PgToolFixture::SetUp();
        if (!readyForMore())
            return;
        QDir(pgsql()).removeRecursively();
        cluster = std::make_unique<PgTestCluster>(pgsql());
        QString error;
        ASSERT_TRUE(cluster->init(&error) && cluster->start(&error)) << error.toStdString();
        ASSERT_TRUE(cluster->createTablespace(QStringLiteral("outside"), tablespace(), &error))
            << error.toStdString();
        cluster->query(
            QStringLiteral("CREATE TABLE kept (id int PRIMARY KEY, note text) TABLESPACE outside; "
                           "INSERT INTO kept SELECT g, md5(g::text) FROM generate_series(1, 20000) g"),
            &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        oid =
            cluster->query(QStringLiteral("SELECT oid FROM pg_tablespace WHERE spcname = 'outside'"), &error);
        ASSERT_FALSE(oid.isEmpty()) << error.toStdString();
    }

    QString pgsql() const { return server.path(QStringLiteral("pgsql")); }
    // Outside the server data folder, as on a disk of its own.
    QString tablespace() const { return server.root() + QStringLiteral("/tablespace-disk/outside"); }
    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QString backup() const { return backupFolder() + QLatin1Char('/') + kBackupName; }

    void makeBackup(const TablespaceCase &how)
    {
        QString error;
        if (how.way == Way::Stopped)
            ASSERT_TRUE(cluster->stop(&error)) << error.toStdString();
        else
            ASSERT_TRUE(cluster->checkpoint(&error)) << error.toStdString();
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackUpParameters/pguser"),
                             how.way == Way::FileCopy ? QStringLiteral("no_such_role") : QString()},
                            {QStringLiteral("BackupAndRestoreOption/BackupType"),
                             how.archive ? QStringLiteral("1") : QStringLiteral("2")}});
        QDir().mkpath(backupFolder());
        QString target = backup();
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        ASSERT_TRUE(worker.backup(target));
    }

    // The files of the tablespace's data that the backup holds, as unzip or the file system lists them.
    QStringList tablespaceFilesInBackup(bool archive)
    {
        const QString prefix = QStringLiteral("pgsql/pg_tblspc/") + oid + QLatin1Char('/');
        QStringList files;
        if (archive) {
            for (const QString &entry :
                 runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), backup()}).split('\n')) {
                if (entry.startsWith(prefix) && !entry.endsWith(QLatin1Char('/')))
                    files << entry;
            }
            return files;
        }
        if (QFileInfo(backup() + QLatin1Char('/') + prefix).isSymLink())
            return files;
        QDirIterator below(backup() + QLatin1Char('/') + prefix, QDir::Files, QDirIterator::Subdirectories);
        while (below.hasNext())
            files << below.next();
        return files;
    }

    ToolRun runTool(const QStringList &arguments)
    {
        return PgToolFixture::runTool(arguments, bus ? bus->address() : QString());
    }

    // The web service stopped, on a private bus the tool asks: a restore into the server may go ahead.
    void stopWebService()
    {
        bus = std::make_unique<PrivateBus>();
        systemd = std::make_unique<FakeSystemd>(bus->address());
        systemd->setUnitState(QStringLiteral("VarnTomcat.service"), QStringLiteral("inactive"));
        ASSERT_TRUE(bus->isRunning() && systemd->start()) << systemd->errorText().toStdString();
    }

    // Starts PostgreSQL on a restored pgsql: the table's rows are there, read from the tablespace at
    // location, which pg_tblspc links to.
    void expectRowsIn(const QString &restoredPgsql, const QString &location)
    {
        const QFileInfo link(restoredPgsql + QStringLiteral("/pg_tblspc/") + oid);
        EXPECT_TRUE(link.isSymLink()) << link.filePath().toStdString();
        EXPECT_EQ(link.symLinkTarget().toStdString(), location.toStdString());
        PgTestCluster restored(restoredPgsql);
        QString error;
        ASSERT_TRUE(restored.start(&error)) << error.toStdString();
        EXPECT_EQ(restored.query(QStringLiteral("SELECT count(*), sum(id) FROM kept"), &error).toStdString(),
                  kRows.toStdString())
            << error.toStdString();
        EXPECT_EQ(restored.query(QStringLiteral("SELECT pg_tablespace_location(%1)").arg(oid), &error)
                      .toStdString(),
                  location.toStdString());
        EXPECT_TRUE(restored.amcheckClean(&error)) << error.toStdString();
        ASSERT_TRUE(restored.stop(&error)) << error.toStdString();
    }

    std::unique_ptr<PgTestCluster> cluster;
    QString oid;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeSystemd> systemd;
};

TEST_P(Tablespace, IsInTheBackupIsCheckedAndComesBackWhereTheClusterFindsIt)
{
    const TablespaceCase how = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeBackup(how));
    EXPECT_GT(tablespaceFilesInBackup(how.archive).size(), 0) << "the tablespace's data is not in the backup";

    // verify starts the backup's cluster on a private copy of it; the live tablespace is not touched.
    const QStringList liveBefore = listTree(tablespace());
    const ToolRun verified =
        runTool({QStringLiteral("verify"), kBackupName, QStringLiteral("--start-database")});
    EXPECT_EQ(verified.exitCode, how.way == Way::FileCopy ? 4 : 0) << verified.out.toStdString();
    EXPECT_TRUE(verified.out.contains(QStringLiteral("database started and answered")))
        << verified.out.toStdString();
    if (how.way == Way::Protocol)
        EXPECT_TRUE(verified.out.contains(QStringLiteral("backup successfully verified")))
            << verified.out.toStdString();
    EXPECT_EQ(listTree(tablespace()), liveBefore);

    // Into a folder of its own, the restored cluster keeps its tablespace inside that folder, apart from
    // the server's.
    const QString elsewhere = server.root() + QStringLiteral("/restored");
    const ToolRun copied =
        runTool({QStringLiteral("restore"), kBackupName, QStringLiteral("--to"), elsewhere});
    ASSERT_EQ(copied.exitCode, 0) << copied.out.toStdString();
    EXPECT_TRUE(copied.out.contains(
        QStringLiteral("PostgreSQL tablespace pg_tblspc/%1: %2/pgsql-tablespaces/%1.").arg(oid, elsewhere)))
        << copied.out.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectRowsIn(elsewhere + QStringLiteral("/pgsql"),
                                         elsewhere + QStringLiteral("/pgsql-tablespaces/") + oid));

    // The server loses its cluster and the tablespace's disk.
    QString error;
    if (cluster->isRunning())
        ASSERT_TRUE(cluster->stop(&error)) << error.toStdString();
    ASSERT_TRUE(QDir(pgsql()).removeRecursively());
    ASSERT_TRUE(QDir(tablespace()).removeRecursively());
    ASSERT_NO_FATAL_FAILURE(stopWebService());

    // A folder there that holds something else is never written over: nothing is restored.
    ASSERT_TRUE(writeBytes(tablespace() + QStringLiteral("/notes.txt"), "someone else's"));
    const ToolRun refused = runTool({QStringLiteral("restore"), kBackupName});
    EXPECT_EQ(refused.exitCode, 2) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(tablespace())) << refused.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(pgsql()));
    EXPECT_EQ(listTree(tablespace()), QStringList{QStringLiteral("notes.txt")});

    ASSERT_TRUE(QDir(tablespace()).removeRecursively());
    const ToolRun restored = runTool({QStringLiteral("restore"), kBackupName});
    ASSERT_EQ(restored.exitCode, 0) << restored.out.toStdString();
    EXPECT_TRUE(restored.out.contains(
        QStringLiteral("PostgreSQL tablespace pg_tblspc/%1: %2.").arg(oid, tablespace())))
        << restored.out.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectRowsIn(pgsql(), tablespace()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Tablespace,
    ::testing::Values(TablespaceCase{"FolderThroughTheProtocol", false, Way::Protocol},
                      TablespaceCase{"ArchiveThroughTheProtocol", true, Way::Protocol},
                      TablespaceCase{"FolderByFileCopyWhenTheProtocolIsRefused", false, Way::FileCopy},
                      TablespaceCase{"ArchiveOfAStoppedCluster", true, Way::Stopped}),
    [](const ::testing::TestParamInfo<TablespaceCase> &info) { return std::string(info.param.label); });

} // namespace
