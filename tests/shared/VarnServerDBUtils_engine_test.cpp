/*
 * Checks that project GUIDs are read from a private copy of the server's database and that the
 * live file stays untouched. A test writes the live database, constructs a VarnServerDBUtils,
 * which puts its copy in a folder below the private temporary path, and then queries that copy
 * into a set. The copy is made at construction, so the live database has to be written first. Each
 * reader lives in an inner scope, because the last checks look at what remains once its destructor
 * has run.
 */
#include "EngineTestSupport.h"
#include "TempServer.h"
#include "VarnServerDBUtils.h"

#include <QElapsedTimer>
#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kFirst = QStringLiteral("{1A-2B-3C-4D-5E}");
const QString kSecond = QStringLiteral("{6F-7A-8B-9C-0D}");

class ProjectReader : public ::testing::Test
{
protected:
    ProjectReader() { server.install(); }

    QString liveDatabase() const { return server.path(QStringLiteral("VarnServerDB.db")); }

    // The reader's folders below the temporary folder while it lives.
    QStringList readerFolders() const { return temp.entries(); }

    // Members are built in this order and destroyed in reverse, so the log file is set up before
    // the sample server and the temporary path.
    const QString logFile = engineLogFile();
    TempServer server;
    PrivateTempPath temp;
};

enum class Database
{
    Rows,
    NoProjectTable,
    NotADatabase
};

struct QueryCase
{
    const char *name;
    Database kind;
    QStringList rows; // a null QString is a NULL value
    bool result;
    QSet<QString> projects;
};

class ProjectQuery : public ProjectReader, public ::testing::WithParamInterface<QueryCase>
{
};

TEST_P(ProjectQuery, ListsEveryGuidOfTableProjectFromAPrivateCopy)
{
    const QueryCase &item = GetParam();
    switch (item.kind) {
    case Database::Rows:
        ASSERT_TRUE(makeProjectDatabase(liveDatabase(), item.rows));
        break;
    case Database::NoProjectTable:
        ASSERT_EQ(sqliteAnswer(liveDatabase(), QStringLiteral("CREATE TABLE Other (x); SELECT 'made';")),
                  QStringLiteral("made"));
        break;
    case Database::NotADatabase:
        // SQLite reads a file's header only when it is first used, so a file like this is still
        // copied and the failure shows up in the query.
        ASSERT_TRUE(writeBytes(liveDatabase(), "plain text, not a database"));
        break;
    }
    // Compared with the file's bytes at the end, to show that neither copying nor querying wrote
    // to the live database.
    const QByteArray before = readBytes(liveDatabase());
    const qint64 mark = logMark();
    QSet<QString> projects;
    {
        VarnServerDBUtils reader;
        const QStringList folders = readerFolders();
        ASSERT_EQ(folders.size(), 1);
        const QString folder = temp.path() + QLatin1Char('/') + folders[0];
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/VarnServerDB.db")));
        struct stat info;
        // An assertion rather than an expectation, because info is uninitialised and its mode may
        // be read only after stat succeeded.
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the file type bits, which st_mode also carries, and leaves the
        // permissions.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "the copy is readable by its owner only";

        EXPECT_EQ(reader.getAllVisibleProject(projects), item.result);
    }
    EXPECT_EQ(projects, item.projects);
    const QStringList errors = logMessagesSince(mark);
    if (item.result) {
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    } else {
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("ERROR getAllVisibleProject SQLError [")));
        EXPECT_TRUE(errors[0].endsWith(QLatin1Char(']')));
        // Longer than the message with empty brackets, so some error text must stand between them.
        EXPECT_GT(errors[0].size(), QStringLiteral("ERROR getAllVisibleProject SQLError []").size());
    }
    EXPECT_TRUE(readerFolders().isEmpty());
    EXPECT_EQ(readBytes(liveDatabase()), before);
}

// ThreeRowsTwoGuids stores kFirst twice and expects a set of two. NullGuid expects a NULL row to
// count as an empty string; Qt treats QString() and QString("") as equal, so the set does not tell
// them apart.
INSTANTIATE_TEST_SUITE_P(
    Databases, ProjectQuery,
    ::testing::Values(
        QueryCase{"ThreeRowsTwoGuids", Database::Rows, {kFirst, kSecond, kFirst}, true, {kFirst, kSecond}},
        QueryCase{"EmptyTable", Database::Rows, {}, true, {}},
        QueryCase{"NullGuid", Database::Rows, {QString(), kFirst}, true, {QString(""), kFirst}},
        QueryCase{"NoProjectTable", Database::NoProjectTable, {}, false, {}},
        QueryCase{"NotADatabase", Database::NotADatabase, {}, false, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProjectReader, AMissingDatabaseIsTriedThreeTimesThenTheQueryFails)
{
    const qint64 mark = logMark();
    QElapsedTimer timer;
    timer.start();
    // Filled beforehand to show that a failed query leaves the caller's set as it was.
    QSet<QString> projects{QStringLiteral("kept")};
    {
        VarnServerDBUtils reader;
        // Measured right after construction, so the pauses belong to the constructor. They add up
        // to 1500 ms, and the limit leaves 100 ms for timer inaccuracy.
        EXPECT_GE(timer.elapsed(), 1400); // three pauses of 500 ms
        EXPECT_LE(readerFolders().size(), 1) << "folders of failed attempts are removed";
        EXPECT_FALSE(reader.getAllVisibleProject(projects));
    }
    EXPECT_EQ(projects, QSet<QString>{QStringLiteral("kept")});
    const QStringList errors = logMessagesSince(mark);
    // Three failed attempts still leave a single message, the one from the query.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("ERROR getAllVisibleProject SQLError [")));
    EXPECT_TRUE(readerFolders().isEmpty());
}

TEST_F(ProjectReader, ReadersOneAfterAnotherUseTheirOwnFolderAndConnection)
{
    ASSERT_TRUE(makeProjectDatabase(liveDatabase(), {kFirst}));
    QStringList folders;
    QStringList connections;
    for (int i = 0; i < 2; ++i) {
        VarnServerDBUtils reader;
        folders << readerFolders();
        // Connection names are shared by the whole process, so a size of one in the second round
        // also proves that the first reader removed its connection.
        const QStringList names = QSqlDatabase::connectionNames();
        ASSERT_EQ(names.size(), 1);
        connections << names;
        // The connection is named after the path of the copy, which makes the name as unique as
        // the folder.
        EXPECT_EQ(connections.last(),
                  temp.path() + QLatin1Char('/') + folders.last() + QStringLiteral("/VarnServerDB.db"));
        QSet<QString> projects;
        EXPECT_TRUE(reader.getAllVisibleProject(projects));
        EXPECT_EQ(projects, QSet<QString>{kFirst});
    }
    // Each round appends a whole list, so the size is checked before the two entries are compared.
    ASSERT_EQ(folders.size(), 2);
    EXPECT_NE(folders[0], folders[1]);
    EXPECT_NE(connections[0], connections[1]);
    EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty());
    EXPECT_TRUE(readerFolders().isEmpty());
}

} // namespace
