// The tablespaces of a backup's PostgreSQL cluster, on small trees of files: where a backup records them,
// how a restore places them back (never over anything that is there, and taken away again when the
// restore does not go through), and what verify says of a backup whose pg_tblspc holds a link instead of
// the tablespace's data.

#include "EngineTestSupport.h"
#include "TempServer.h"
#include "VarnBackupItems.h"
#include "VarnPgBackupCheck.h"
#include "VarnPgTablespaces.h"
#include "VarnUnprovenDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A data folder whose pg_tblspc holds the tablespace 16384 as a folder, as a restored backup holds it.
QString dataFolderHoldingATablespace(const QString &root)
{
    makeTreeIn(root,
               {QStringLiteral("pgsql/PG_VERSION"), QStringLiteral("pgsql/pg_tblspc/16384/PG_15_1/5/16385"),
                QStringLiteral("pgsql/pg_tblspc/16384/PG_15_1/5/16386")});
    return root + QStringLiteral("/pgsql");
}

QString tablespaceEntry(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/pg_tblspc/16384");
}

} // namespace

// Locations as an administrator may have named them, with spaces, a backslash, "=" and a line end, come
// back from a backup's record as they were.
TEST(PgsqlTablespaceRecord, LocationsComeBackAsTheyWereRecorded)
{
    const VarnPgTablespaces tablespaces{{QStringLiteral("16384"), QStringLiteral("/srv/pg space/ts1")},
                                        {QStringLiteral("16390"), QStringLiteral("D:\\Tablespaces\\ts=2")},
                                        {QStringLiteral("16391"), QStringLiteral("/odd\nname\\n")}};
    QTemporaryDir root;
    QString failure;
    ASSERT_TRUE(varnunproven::writeCompanionFile(root.path(), varnbackupitems::kTablespacesFile,
                                                 varnpgtablespaces::recordLines(tablespaces).join('\n'),
                                                 failure))
        << failure.toStdString();
    const VarnPgTablespaces fromFolder = varnpgtablespaces::recordedIn(root.path());
    ASSERT_EQ(fromFolder.size(), tablespaces.size());
    for (int i = 0; i < tablespaces.size(); ++i) {
        EXPECT_EQ(fromFolder.at(i).oid, tablespaces.at(i).oid);
        EXPECT_EQ(fromFolder.at(i).location.toStdString(), tablespaces.at(i).location.toStdString());
    }
    EXPECT_EQ(varnpgtablespaces::locationOf(fromFolder, QStringLiteral("16390")),
              QStringLiteral("D:\\Tablespaces\\ts=2"));
    EXPECT_TRUE(varnpgtablespaces::locationOf(fromFolder, QStringLiteral("1")).isEmpty());
}

// The tablespace's files move to a missing folder (made, with the folders above it) or an empty one, and
// a link to it takes the folder's place in pg_tblspc.
TEST(PgsqlTablespacePlacement, MovesTheFilesOutAndLinksThem)
{
    for (const bool existsEmpty : {false, true}) {
        QTemporaryDir root;
        const QString data = dataFolderHoldingATablespace(root.path());
        const QString location = root.path() + QStringLiteral("/disk/ts1");
        if (existsEmpty)
            QDir().mkpath(location);
        VarnPgTablespacePlacement placement(data);
        QString failure;
        ASSERT_TRUE(placement.place(QStringLiteral("16384"), location, failure)) << failure.toStdString();
        placement.keep();
        EXPECT_EQ(listTree(location),
                  (QStringList{"PG_15_1/", "PG_15_1/5/", "PG_15_1/5/16385", "PG_15_1/5/16386"}));
        const QFileInfo link(tablespaceEntry(data));
        EXPECT_TRUE(link.isSymLink());
        EXPECT_EQ(link.symLinkTarget(), location);
        EXPECT_EQ(varnpgtablespaces::heldInside(data), QStringList());
        EXPECT_EQ(varnpgtablespaces::firstLink(data), QStringLiteral("pg_tblspc/16384"));
    }
}

// Anything at the location stays as it was and nothing is moved: a file, a folder holding a file, a
// link (which would lead the files elsewhere).
TEST(PgsqlTablespacePlacement, NeverWritesOverWhatIsThere)
{
    QTemporaryDir root;
    const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    const QStringList occupied{QStringLiteral("file"), QStringLiteral("folder"), QStringLiteral("link")};
    makeTreeIn(root.path(), {QStringLiteral("disk/file"), QStringLiteral("disk/folder/notes.txt")});
    ASSERT_TRUE(QFile::link(elsewhere, root.path() + QStringLiteral("/disk/link")));
    for (const QString &name : occupied) {
        const QString data = dataFolderHoldingATablespace(root.path() + QLatin1Char('/') + name);
        const QStringList before = listTree(root.path() + QStringLiteral("/disk"));
        VarnPgTablespacePlacement placement(data);
        QString failure;
        EXPECT_FALSE(
            placement.place(QStringLiteral("16384"), root.path() + QStringLiteral("/disk/") + name, failure))
            << name.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("is not empty"))) << failure.toStdString();
        EXPECT_EQ(listTree(root.path() + QStringLiteral("/disk")), before) << name.toStdString();
        EXPECT_EQ(listTree(tablespaceEntry(data)).size(), 4) << name.toStdString();
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
}

// A placement that is not kept (the restore failed after it) is taken away again: the location is as it
// was, a folder made for it goes, one that was there stays, empty.
TEST(PgsqlTablespacePlacement, OneNotKeptLeavesEachLocationAsItWas)
{
    QTemporaryDir root;
    const QString data = dataFolderHoldingATablespace(root.path());
    makeTreeIn(data, {QStringLiteral("pg_tblspc/16390/PG_15_1/1/1")});
    const QString made = root.path() + QStringLiteral("/new-disk/ts1");
    const QString existing = root.path() + QStringLiteral("/mounted");
    QDir().mkpath(existing);
    {
        VarnPgTablespacePlacement placement(data);
        QString failure;
        ASSERT_TRUE(placement.place(QStringLiteral("16384"), made, failure)) << failure.toStdString();
        ASSERT_TRUE(placement.place(QStringLiteral("16390"), existing, failure)) << failure.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/new-disk")));
    EXPECT_TRUE(QFileInfo(existing).isDir());
    EXPECT_EQ(listTree(existing), QStringList());
    EXPECT_FALSE(QFileInfo(tablespaceEntry(data)).isSymLink());
}

// A folder backup made while tablespaces were copied as links holds no data of them: verify calls it
// damaged; one that records a tablespace it does not hold is damaged too.
TEST(PgsqlTablespaceCheck, ALinkOrAMissingTablespaceIsDamage)
{
    QTemporaryDir root;
    const QString backup = root.path() + QStringLiteral("/2024-05-21-23-00-01.bak");
    makeTreeIn(backup, {QStringLiteral("pgsql/PG_VERSION"), QStringLiteral("pgsql/pg_tblspc/")});
    ASSERT_TRUE(QFile::link(root.path(), backup + QStringLiteral("/pgsql/pg_tblspc/16384")));
    QString failure;
    ASSERT_TRUE(varnunproven::writeCompanionFile(
        backup, varnbackupitems::kTablespacesFile,
        varnpgtablespaces::recordLines({{QStringLiteral("16390"), QStringLiteral("/srv/ts2")}}).join('\n'),
        failure));

    const VarnPgCheckResult result = checkBackupDatabase(backup, VarnPgCheckOptions());
    ASSERT_EQ(result.problems.size(), 2);
    EXPECT_EQ(result.problems.at(0).entry, QStringLiteral("pgsql/pg_tblspc/16384"));
    EXPECT_EQ(result.problems.at(0).reason,
              QStringLiteral("a link to %1: the tablespace's data is not in this backup").arg(root.path()));
    EXPECT_EQ(result.problems.at(1).entry, QStringLiteral("pgsql/pg_tblspc/16390"));
    EXPECT_TRUE(result.problems.at(1).reason.contains(QStringLiteral("/srv/ts2")));
}
