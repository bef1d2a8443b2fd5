/*
 * Runs real backups of a small server folder and checks what they leave on disk and in the log.
 * BackupType picks the form: 0, 1 and 7 give one zip archive, 2 or no setting gives a plain
 * folder. A test builds the server, sets the type, takes logMark(), runs the backup and then
 * compares names, hashes and the log lines since the mark. The log is shared by the whole process,
 * so the mark has to come after the setup and just before the run under test. Tests of reuse run
 * two backups into one folder, the second drawing on the first.
 */
#include "../maker/ArchiveReader.h"
#include "ArchiveDamage.h"
#include "BackupWorkerFixture.h"
#include "ZephZip.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

namespace {

// One parameter set. The name ends up in the generated test's name, so it must be unique and made
// of letters and digits.
struct ArchiveCase
{
    const char *name;
    // Written to the configuration as text, exactly as it stands here.
    const char *backupType;
    // When false, the server has no etender folder at all, and the backup must still succeed
    // without it.
    bool withEtender;
};

// BackupWorker already derives from ::testing::Test, so only WithParamInterface is added;
// TestWithParam would bring in a second Test base.
class ArchiveBackup : public BackupWorker, public ::testing::WithParamInterface<ArchiveCase>
{
};

TEST_P(ArchiveBackup, PacksTheServerItemsWithTheListedProjectsOnly)
{
    makeServer(GetParam().withEtender);
    selectBackupType(QString::fromLatin1(GetParam().backupType));
    // Taken after the setup, because the exact count of five log lines below must cover the backup
    // alone.
    const qint64 mark = logMark();

    ASSERT_TRUE(runBackup());

    // Two files of the server are absent on purpose: the one directly in projects whose GUID is
    // not in table Project, and projects/.hidden. readme.txt carries no GUID, so the filter leaves
    // it in.
    QStringList expected{
        QStringLiteral("projects/%1a.Varn").arg(kListed),
        QStringLiteral("projects/readme.txt"),
        QStringLiteral("projects/%1c.Varn").arg(kUnlisted), // below a subfolder: not filtered, no folder name
        QStringLiteral("report/r.txt"),
        QStringLiteral("ocr/scan/1.txt"),
        QStringLiteral("pgsql/PG_VERSION"),
        QStringLiteral("pgsql/base/1/123"),
        QStringLiteral("VarnServerDB.db"),
    };
    if (GetParam().withEtender)
        expected << QStringLiteral("etender/e.xml");
    // The lists are compared position by position, so the expected names need a fixed order,
    // whatever was appended last.
    expected.sort();
    EXPECT_EQ(archiveNames(backupPath()), expected);
    QString output;
    // A second, independent reader: unzip -t unpacks each entry in memory and checks its CRC,
    // which a comparison of names alone would not do.
    EXPECT_TRUE(archiveToolAccepts(QStringLiteral("unzip"), {QStringLiteral("-tq"), backupPath()}, output))
        << output.toStdString();
    EXPECT_EQ(sqliteAnswer(extractedDatabase(), QStringLiteral("SELECT ProjectGUID FROM Project")), kListed);

    const QStringList log = logMessagesSince(mark);
    // An ASSERT, since log[0] below must exist. The complete list is fixed, so a new log line in
    // an archive backup has to be added here too.
    ASSERT_EQ(log.size(), 5) << log.join(QLatin1Char('\n')).toStdString();
    // The working folder's name differs from run to run, so only its parent and the opening brace
    // can be compared. The parent also proves that the private temporary folder was used.
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("INFO Copy Path is ") + temp.path() + QStringLiteral("/{")));
    EXPECT_EQ(log.mid(1), (QStringList{QStringLiteral("INFO backup saveToFile begin"),
                                       QStringLiteral("INFO backup saveToFile end"),
                                       QStringLiteral("INFO backup Release end"),
                                       QStringLiteral("INFO deleteDirectory end")}));
    // The working folder named in the first log line must be gone again once the backup returns.
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(QLatin1Char(' ')).toStdString();
    // Hidden entries are included so that an unfinished file left beside the archive would show
    // up.
    EXPECT_EQ(QDir(backupFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(backupPath()).fileName()});
}

INSTANTIATE_TEST_SUITE_P(AnyTypeButTwo, ArchiveBackup,
                         ::testing::Values(ArchiveCase{"Type1WithoutEtender", "1", false},
                                           ArchiveCase{"Type0", "0", true}, ArchiveCase{"Type7", "7", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a readable table there is no list to filter by, so the backup prefers to keep too much:
// the project file with the unlisted GUID is packed as well, and the run still counts as a
// success.
TEST_F(BackupWorker, ArchiveWithAnUnreadableProjectDatabaseKeepsEveryProjectFile)
{
    makeServer();
    const QByteArray notADatabase = "this is not an SQLite database, just text";
    // Has to follow makeServer(), which writes a valid database under the same name; this replaces
    // it with plain text.
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("VarnServerDB.db")), notADatabase));
    selectBackupType(QStringLiteral("1"));
    const qint64 mark = logMark();

    ASSERT_TRUE(runBackup());

    // Only the GUID filter falls away. The hidden file is still left out, and the file from
    // projects/sub still loses its folder name.
    QStringList expected{QStringLiteral("VarnServerDB.db"),
                         QStringLiteral("etender/e.xml"),
                         QStringLiteral("ocr/scan/1.txt"),
                         QStringLiteral("pgsql/PG_VERSION"),
                         QStringLiteral("pgsql/base/1/123"),
                         QStringLiteral("report/r.txt"),
                         QStringLiteral("projects/%1a.Varn").arg(kListed),
                         QStringLiteral("projects/%1b.Varn").arg(kUnlisted),
                         QStringLiteral("projects/%1c.Varn").arg(kUnlisted),
                         QStringLiteral("projects/readme.txt")};
    expected.sort();
    EXPECT_EQ(archiveNames(backupPath()), expected);
    // The file is kept byte for byte all the same.
    QList<ArchiveEntry> entries;
    QString error;
    ASSERT_TRUE(readArchive(backupPath(), entries, error));
    for (const ArchiveEntry &entry : entries) {
        if (entry.name == QStringLiteral("VarnServerDB.db")) {
            EXPECT_EQ(entry.sha256, sha256Of(notADatabase));
        }
    }
    // Messages read "LEVEL text", so the word with its trailing space picks out the error lines.
    // One error is logged although backup() returned true.
    const QStringList errors = logMessagesSince(mark).filter(QStringLiteral("ERROR "));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("ERROR getAllVisibleProject SQLError [")));
}

// Subfolders of projects are flattened into it, so following a link here would meet the same files
// again: projects/sub/up/readme.txt is projects/readme.txt itself.
TEST_F(BackupWorker, ArchiveFollowsNoLinkBackIntoTheProjectsFolder)
{
    makeServer();
    const QByteArray sub = QFile::encodeName(server.path(QStringLiteral("projects/sub")));
    // Link targets are relative to the folder holding the link: ".." leads from projects/sub to
    // projects, and "." leads to projects/sub itself. Either would make an endless path if
    // followed.
    ASSERT_EQ(::symlink("..", (sub + "/up").constData()), 0);
    ASSERT_EQ(::symlink(".", (sub + "/here").constData()), 0);
    selectBackupType(QStringLiteral("1"));

    ASSERT_TRUE(runBackup());

    QStringList expected{QStringLiteral("projects/%1a.Varn").arg(kListed),
                         QStringLiteral("projects/%1c.Varn").arg(kUnlisted),
                         QStringLiteral("projects/readme.txt")};
    expected.sort();
    EXPECT_EQ(archiveNames(backupPath()).filter(QStringLiteral("projects/")), expected);
}

// The second of two archive backups in one backup folder takes the files that kept their size and time
// from the first. A file rewritten with the same size and its old time set back cannot be told from an
// unchanged one: the second archive still holds the first one's data for it. A new time means new data.
TEST_F(BackupWorker, ArchiveTakesUnchangedFilesFromTheNewestEarlierArchive)
{
    makeServer();
    selectBackupType(QStringLiteral("1"));
    const QDateTime longBefore(QDate(2024, 5, 21), QTime(22, 0));
    // Writes first and sets the time afterwards, because writing moves the modification time to
    // now. The second open is ReadWrite without Truncate, so the new content stays.
    auto rewrite = [&](const QString &relative, const QByteArray &content, const QDateTime &modified) {
        ASSERT_TRUE(writeBytes(server.path(relative), content));
        QFile file(server.path(relative));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) &&
                    file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    rewrite(QStringLiteral("report/r.txt"), "data", longBefore);
    rewrite(QStringLiteral("ocr/scan/1.txt"), "data", longBefore);
    QDir().mkpath(backupFolder());
    QString first = backupFolder() + QStringLiteral("/2024-05-21-23-00-01.bak");
    ASSERT_TRUE(VarnBackupAndRestore(first, VarnBackupAndRestore::Backup).backup(first));

    // "data" and "DATA" both have 4 bytes. report/r.txt also gets its old time of 22:00 back and
    // looks unchanged, while ocr/scan/1.txt moves to 22:01 and has to be read again.
    rewrite(QStringLiteral("report/r.txt"), "DATA", longBefore);
    rewrite(QStringLiteral("ocr/scan/1.txt"), "DATA", longBefore.addSecs(60));
    QString second = backupFolder() + QStringLiteral("/2024-05-22-23-00-01.bak");
    ASSERT_TRUE(VarnBackupAndRestore(second, VarnBackupAndRestore::Backup).backup(second));

    QMap<QString, QString> found;
    QString error;
    ASSERT_TRUE(readChecksums(second, found, error)) << error.toStdString();
    // The old content is the expected result here: it proves that the entry came from the first
    // archive and not from the server.
    EXPECT_EQ(found.value(QStringLiteral("report/r.txt")), sha256Of("data"));
    EXPECT_EQ(found.value(QStringLiteral("ocr/scan/1.txt")), sha256Of("DATA"));
    // Three project files, two of pgsql, one each of report, ocr and etender, and the database
    // make 9. Reused entries must neither vanish nor appear twice.
    EXPECT_EQ(found.size(), 9);
}

// A file whose entry in the earlier archive went bad (one bit) is compressed afresh from the server and
// the log names it; the sound entries are still copied, and the archive is sound to other readers.
TEST_F(BackupWorker, ArchiveNeverCopiesADamagedEarlierEntry)
{
    struct Case
    {
        const char *what;
        QByteArray content;
    };
    // Log text shrinks and is deflated, while random bytes do not shrink and are stored as they
    // are. Damage has to be noticed in both forms.
    const Case cases[] = {{"deflated entry", logText(200 * 1024)}, {"stored entry", randomBytes(100 * 1024)}};
    const QDateTime longBefore(QDate(2024, 5, 21), QTime(22, 0));
    makeServer();
    selectBackupType(QStringLiteral("1"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The content of the entry that stays sound, used to show that damage to one entry does
        // not stop the reuse of another.
        const QByteArray other = logText(80 * 1024);
        for (const auto &[relative, content] :
             {std::pair<QString, QByteArray>{QStringLiteral("report/r.txt"), c.content},
              {QStringLiteral("ocr/scan/1.txt"), other}}) {
            ASSERT_TRUE(writeBytes(server.path(relative), content));
            QFile file(server.path(relative));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite) &&
                        file.setFileTime(longBefore, QFileDevice::FileModificationTime));
        }
        // The second case must start without archives of the first, or its own first backup would
        // already find earlier entries to draw on.
        QDir(backupFolder()).removeRecursively();
        ASSERT_TRUE(runBackup(QStringLiteral("2024-05-21-23-00-01")));
        const QString first = backupPath(QStringLiteral("2024-05-21-23-00-01"));
        // Done after the first backup has finished its own checks, so only the second run can
        // discover the changed bit. Size and time of the server's file still match the earlier
        // entry.
        ASSERT_TRUE(flipByteInEntry(first, QStringLiteral("report/r.txt"), 0x08));
        const qint64 mark = logMark();

        ASSERT_TRUE(runBackup(QStringLiteral("2024-05-22-23-00-01")));
        const QString second = backupPath(QStringLiteral("2024-05-22-23-00-01"));

        QMap<QString, QString> found;
        QString error;
        ASSERT_TRUE(readChecksums(second, found, error)) << error.toStdString();
        // The hash is that of the server's file, so the damaged bytes did not reach the new
        // archive.
        EXPECT_EQ(found.value(QStringLiteral("report/r.txt")), sha256Of(c.content));
        EXPECT_EQ(found.value(QStringLiteral("ocr/scan/1.txt")), sha256Of(other));
        QString output;
        EXPECT_TRUE(archiveToolAccepts(QStringLiteral("unzip"), {QStringLiteral("-tq"), second}, output))
            << output.toStdString();
        // Compares the compressed bytes rather than the content: the sound entry has to be the
        // same in both archives down to its packed form.
        EXPECT_EQ(readRawEntries(second).value(QStringLiteral("ocr/scan/1.txt")).compressedSha256,
                  readRawEntries(first).value(QStringLiteral("ocr/scan/1.txt")).compressedSha256);
        const QStringList log = logMessagesSince(mark);
        // The full path is part of the text searched for, and the count must be exactly 1, so the
        // log names the damaged file once.
        EXPECT_EQ(
            log.filter(QStringLiteral("damaged in the earlier archive, compressed afresh: report/r.txt"))
                .size(),
            1)
            << log.join(QLatin1Char('\n')).toStdString();
    }
}

// The read-back holds an entry copied from the earlier archive to the hash of the bytes copied, without
// inflating it again: one bit changed in them after the archive was written fails the backup.
TEST_F(BackupWorker, ArchiveWhoseCopiedEntryIsDamagedAfterWritingFailsTheReadBack)
{
    // The first backup supplies the entry, and the second copies it because size and time are
    // unchanged. Damage is then done between the writing of the second archive and its read-back.
    makeServer();
    selectBackupType(QStringLiteral("1"));
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("ocr/scan/1.txt")), logText(120 * 1024)));
    QFile file(server.path(QStringLiteral("ocr/scan/1.txt")));
    ASSERT_TRUE(
        file.open(QIODevice::ReadWrite) &&
        file.setFileTime(QDateTime(QDate(2024, 5, 21), QTime(22, 0)), QFileDevice::FileModificationTime));
    ASSERT_TRUE(runBackup(QStringLiteral("2024-05-21-23-00-01")));

    // Set only after the first backup, which must stay sound as the source of the copy. The hook
    // changes the archive just saved, not the earlier one.
    setZephZipSavedHook(
        [](const QString &archive) { flipByteInEntry(archive, QStringLiteral("ocr/scan/1.txt"), 0x10); });
    const qint64 mark = logMark();
    const bool made = runBackup(QStringLiteral("2024-05-22-23-00-01"));
    // The hook outlives this test unless it is taken out, so this comes before any check, and the
    // result waits in made until then.
    setZephZipSavedHook(nullptr);

    EXPECT_FALSE(made);
    // An archive that fails its read-back must not stay under its final name, where it would look
    // like a finished backup.
    EXPECT_FALSE(QFileInfo::exists(backupPath(QStringLiteral("2024-05-22-23-00-01"))));
    const QStringList log = logMessagesSince(mark);
    EXPECT_EQ(log.filter(QStringLiteral(
                             "INFO backup read-back failed, archive removed: ocr/scan/1.txt: damaged: its "
                             "compressed bytes differ"))
                  .size(),
              1)
        << log.join(QLatin1Char('\n')).toStdString();
}

// One server state and the outcome expected of it: a missing ocr folder is accepted, a missing
// database fails the backup.
struct FolderCase
{
    const char *name;
    bool withOcr;
    bool withDatabase;
    // What backup() has to return; it also selects which half of the test's checks applies.
    bool result;
};

class FolderBackup : public BackupWorker, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(FolderBackup, CopiesEveryItemWholeOrLeavesNothing)
{
    makeServer(true, GetParam().withOcr);
    // makeServer() always creates the database, so the case without one removes it afterwards.
    if (!GetParam().withDatabase)
        QFile::remove(server.path(QStringLiteral("VarnServerDB.db")));
    const qint64 mark = logMark(); // BackupType absent: folder backup

    EXPECT_EQ(runBackup(), GetParam().result);

    const QStringList log = logMessagesSince(mark);
    if (!GetParam().result) {
        // Nothing under the final name, nothing unfinished: the cause is in the log.
        EXPECT_TRUE(
            QDir(backupFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        // Exactly one error, and first() below needs it to exist.
        ASSERT_EQ(log.filter(QStringLiteral("ERROR ")).size(), 1)
            << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.filter(QStringLiteral("ERROR "))
                        .first()
                        .contains(QStringLiteral("VarnServerDB.db does not exist")));
        // The remaining checks look into a backup that does not exist in this case.
        return;
    }
    // Names ending in a slash are folders. Unlike the archive, this copy is unfiltered and keeps
    // projects/sub. The entry ocr/ is expected in both cases; only what lies inside it depends on
    // withOcr.
    QStringList expected{
        QStringLiteral("etender/"),
        QStringLiteral("etender/e.xml"),
        QStringLiteral("ocr/"),
        QStringLiteral("pgsql/"),
        QStringLiteral("pgsql/PG_VERSION"),
        QStringLiteral("pgsql/base/"),
        QStringLiteral("pgsql/base/1/"),
        QStringLiteral("pgsql/base/1/123"),
        QStringLiteral("projects/"),
        QStringLiteral("projects/.hidden"), // a copy as the server has it, hidden files included
        QStringLiteral("projects/%1a.Varn").arg(kListed),
        QStringLiteral("projects/%1b.Varn").arg(kUnlisted),
        QStringLiteral("projects/readme.txt"),
        QStringLiteral("projects/sub/"),
        QStringLiteral("projects/sub/%1c.Varn").arg(kUnlisted),
        QStringLiteral("report/"),
        QStringLiteral("report/r.txt"),
        QStringLiteral("VarnServerDB.db"),
        QStringLiteral(".varn-manifest"), // the content hashes of every file
        QStringLiteral(".varn-summary"),  // what list reads instead of walking the backup
    };
    if (GetParam().withOcr)
        expected << QStringLiteral("ocr/scan/") << QStringLiteral("ocr/scan/1.txt");
    expected.sort();
    EXPECT_EQ(listTree(backupPath()), expected);
    EXPECT_EQ(sqliteAnswer(backupPath() + QStringLiteral("/VarnServerDB.db"),
                           QStringLiteral("SELECT ProjectGUID FROM Project")),
              kListed);
    // One line at debug level with the counts, nothing else.
    ASSERT_EQ(log.size(), 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("DEBUG folder backup ")));
    // The count covers the copied items without the database, the manifest and the summary: five
    // files below projects, two of pgsql, one each of report, etender and ocr make 10, or 9
    // without ocr. Nothing is linked, as there is no earlier backup.
    const int files = GetParam().withOcr ? 10 : 9;
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(": %1 files copied, 0 linked").arg(files)))
        << log[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderBackup,
                         ::testing::Values(FolderCase{"Complete", true, true, true},
                                           FolderCase{"WithoutOcr", false, true, true},
                                           FolderCase{"WithoutDatabase", true, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A server that is running keeps its newest committed rows in VarnServerDB.db-wal until a checkpoint.
class LiveWalDatabase
{
public:
    // Switching off automatic checkpoints keeps later inserts in the -wal file. The explicit
    // checkpoint moves the empty table into the main file first, so that a plain copy shows a
    // table with 0 rows instead of an error about a missing table.
    explicit LiveWalDatabase(const QString &path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                     "CREATE TABLE Project (ProjectGUID TEXT, Name TEXT);"
                     "PRAGMA wal_checkpoint(TRUNCATE);",
                     nullptr, nullptr, nullptr);
    }
    // Closing the last connection makes SQLite write the log back into the main file, so the
    // object must live until the backup has run.
    ~LiveWalDatabase() { sqlite3_close(db); }
    bool insert(const QString &guid)
    {
        // The GUID is placed in the statement as it is and therefore must not contain a single
        // quote.
        const QByteArray sql = "INSERT INTO Project VALUES ('" + guid.toUtf8() + "', 'new')";
        return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3 *db = nullptr;
};

// The parameter is the BackupType as text, so one test body covers the folder copy and the
// archive.
class WalBackup : public BackupWorker, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(WalBackup, TheCopiedDatabaseHoldsTheRowsStillInTheWriteAheadLog)
{
    makeServer();
    const QString live = server.path(QStringLiteral("VarnServerDB.db"));
    // The database from makeServer() already has table Project and a row, so CREATE TABLE would
    // fail and the row count of the plain copy would be wrong.
    QFile::remove(live);
    LiveWalDatabase database(live);
    const QString newest = QStringLiteral("{11-22-33-44-55}");
    ASSERT_TRUE(database.insert(kListed));
    ASSERT_TRUE(database.insert(newest));
    // This file gets into an archive only if the project filter, too, reads the row that is still
    // in the log.
    server.makeTree({QStringLiteral("projects/%1new.Varn").arg(newest)});

    // A plain copy of the file alone would miss both rows.
    const QString plainCopy = server.root() + QStringLiteral("/plain.db");
    ASSERT_TRUE(QFile::copy(live, plainCopy));
    // Proves the starting point: if the rows were already in the main file, the test would pass
    // without showing anything.
    ASSERT_EQ(sqliteAnswer(plainCopy, QStringLiteral("SELECT count(*) FROM Project")), QStringLiteral("0"));

    selectBackupType(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(runBackup());

    // Told from the disk and not from the parameter: an archive is a single file, a folder backup
    // a directory.
    const bool archive = QFileInfo(backupPath()).isFile();
    const QString copy = archive ? extractedDatabase() : backupPath() + QStringLiteral("/VarnServerDB.db");
    // Sorted as text, "{11" comes before "{1A" because digits precede letters, so the newest GUID
    // is the first line.
    EXPECT_EQ(sqliteAnswer(copy, QStringLiteral("SELECT ProjectGUID FROM Project ORDER BY 1")),
              newest + QLatin1Char('\n') + kListed);
    if (archive) {
        EXPECT_TRUE(archiveNames(backupPath()).contains(QStringLiteral("projects/%1new.Varn").arg(newest)));
    }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, WalBackup, ::testing::Values("2", "1"), [](const auto &info) {
    return std::string(info.param[0] == '2' ? "Folder" : "Archive");
});

// A volume that fills up during an archive backup: the backup folder's (the archive does not fit) or the
// temporary folder's (the PostgreSQL data cannot be staged).
struct FullVolumeCase
{
    const char *name;
    const char *bigFile;
    // Chooses which folder the small volume is mounted on: the temporary one when true, the backup
    // folder when false.
    bool stagingVolumeIsFull;
};

class FullVolume : public BackupWorker, public ::testing::WithParamInterface<FullVolumeCase>
{
};

TEST_P(FullVolume, TheArchiveFailsAndLeavesNothingBehind)
{
    makeServer();
    // Random bytes cannot be compressed, so 3 MiB is sure not to fit on a volume of 1 MiB, packed
    // or not.
    ASSERT_TRUE(
        writeBytes(server.path(QString::fromLatin1(GetParam().bigFile)), randomBytes(3 * 1024 * 1024)));
    selectBackupType(QStringLiteral("1"));
    QDir().mkpath(backupFolder());
    // Mounted over the chosen folder and held in a local variable, so it is unmounted before the
    // fixture removes its folders.
    TinyFilesystem tiny(GetParam().stagingVolumeIsFull ? temp.path() : backupFolder(), "size=1m,mode=0755");
    if (!tiny.isMounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << tiny.whyNot().toStdString() << "); needs root";
    const qint64 mark = logMark();

    EXPECT_FALSE(runBackup());

    // Checked while the volume is still mounted; afterwards the folder beneath it would be seen
    // instead.
    EXPECT_TRUE(
        QDir(backupFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(QLatin1Char(' ')).toStdString();
    const QStringList log = logMessagesSince(mark);
    ASSERT_FALSE(log.isEmpty());
    // What failed reaches the log as an error, with the backup it was meant to be.
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("ERROR archive backup %1 failed: ").arg(backupPath())))
        << log.join(QLatin1Char('\n')).toStdString();
    // This line belongs to a completed save, so it must not appear in either case.
    EXPECT_FALSE(log.contains(QStringLiteral("INFO backup saveToFile end")));
}

// The big file decides which volume fills: one below report goes straight into the archive, one
// below pgsql is first copied to the temporary folder.
INSTANTIATE_TEST_SUITE_P(ArchiveBackup, FullVolume,
                         ::testing::Values(FullVolumeCase{"BackupFolder", "report/noise.bin", false},
                                           FullVolumeCase{"StagingFolder", "pgsql/base/1/big", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs the worker as a thread, unlike the other tests, which call backup() directly, and counts
// the signals it sends.
TEST_F(BackupWorker, RunReportsABackupOnceAndNothingForAnUnknownOperation)
{
    makeServer();
    QDir().mkpath(backupFolder());
    struct Case
    {
        int operation;
        int emitted;
    };
    // 5 stands for an operation the worker does not know: the thread must end normally and send no
    // result.
    for (const Case &item : {Case{VarnBackupAndRestore::Backup, 1}, Case{5, 0}}) {
        // The number is appended to the path, so the two runs never share a target.
        VarnBackupAndRestore worker(backupPath() + QString::number(item.operation), item.operation);
        QSignalSpy results(&worker, &VarnBackupAndRestore::backupResult);
        QSignalSpy restores(&worker, &VarnBackupAndRestore::restoreResult);
        worker.start();
        // The spies are filled from the worker's thread, so they may be read only after it has
        // ended. A run that hangs fails after 60 seconds.
        ASSERT_TRUE(worker.wait(60000));
        // An ASSERT, because at(0) below needs the signal to be there.
        ASSERT_EQ(results.count(), item.emitted) << item.operation;
        EXPECT_EQ(restores.count(), 0);
        if (item.emitted) {
            EXPECT_TRUE(results.at(0).at(0).toBool());
        }
    }
}

} // namespace
