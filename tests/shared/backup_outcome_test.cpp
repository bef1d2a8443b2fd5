// A backup is either whole under its final name, or gone with its cause in the log: failing cases of
// both kinds, names that are not text, links, and what a stopped run leaves behind.

#include "../maker/ArchiveReader.h"
#include "BackupWorkerFixture.h"
#include "FolderHolder.h"
#include "Unprivileged.h"
#include "VarnLeftovers.h"
#include "VarnPrivateFolder.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Damage
{
    DatabaseMissing,
    DatabaseLocked,
    UnreadableFile,
    UnreadableFolder,
    ServerEmptied,
    NonTextName,
    NonTextNameThroughALink,
    FullBackupVolume,
};

// One row of the table below. The damage selects what is broken, while logged is searched for as a
// substring of all messages of the run.
struct FailureCase
{
    const char *name;
    const char *backupType;
    Damage damage;
    const char *logged;          // a part of the failure's log line
    const char *item = "report"; // where the damage is made, when it is made in one item
};

// GoogleTest finds this function by its name and argument type and prints the case name instead of
// the bytes of the struct.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

// A writer in the middle of a transaction: readers get "database is locked" for as long as it lasts.
class ExclusiveLock
{
public:
    explicit ExclusiveLock(const QString &path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        // Rollback journal mode matters here: in WAL mode readers could go on beside a writer, and
        // the exclusive transaction would not stop the copy.
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
    }
    // Closing the connection rolls back the open transaction and so releases the lock.
    ~ExclusiveLock() { sqlite3_close(db); }

private:
    sqlite3 *db = nullptr;
};

QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

// A file named by raw bytes (QString paths cannot name bytes that are not text).
bool writeRaw(const QByteArray &path, const char *content)
{
    FILE *file = std::fopen(path.constData(), "w");
    if (!file)
        return false;
    // The result of the write is not looked at here; buffered data that cannot be written makes
    // fclose fail, which the return value reports.
    std::fputs(content, file);
    return std::fclose(file) == 0;
}

class FailingBackup : public BackupWorker, public ::testing::WithParamInterface<FailureCase>
{
};

// Each case builds a server, breaks one thing, runs the backup and then checks three places: the
// backup folder, the temporary folder and the log.
TEST_P(FailingBackup, LeavesNoBackupAndLogsTheCause)
{
    const FailureCase &c = GetParam();
    // Permission bits do not hold root back, so these two damages only work for an ordinary
    // account. The switch comes before makeServer(), ahead of the files the case creates.
    if (c.damage == Damage::UnreadableFile || c.damage == Damage::UnreadableFolder)
        RUN_AS_UNPRIVILEGED();
    makeServer();
    selectBackupType(QString::fromLatin1(c.backupType));
    // Made in advance because the small volume is mounted on this folder, and a mount needs an
    // existing directory.
    QDir().mkpath(backupFolder());
    // Both holders are declared outside the switch so that the lock and the mounted volume last
    // through runBackup() and the checks after it.
    std::unique_ptr<ExclusiveLock> lock;
    std::unique_ptr<TinyFilesystem> tiny;
    switch (c.damage) {
    case Damage::DatabaseMissing:
        QFile::remove(server.path(QStringLiteral("VarnServerDB.db")));
        break;
    case Damage::DatabaseLocked:
        lock = std::make_unique<ExclusiveLock>(server.path(QStringLiteral("VarnServerDB.db")));
        break;
    case Damage::UnreadableFile:
        ASSERT_TRUE(
            QFile::setPermissions(server.path(QStringLiteral("report/r.txt")), QFileDevice::Permissions()));
        break;
    case Damage::UnreadableFolder:
        ASSERT_TRUE(
            QFile::setPermissions(server.path(QStringLiteral("ocr/scan")), QFileDevice::Permissions()));
        break;
    case Damage::ServerEmptied:
        // All five item folders go, and the database with them. The expected message is still the
        // one about the missing database.
        for (const QString &item : {"projects", "ocr", "report", "etender", "pgsql"})
            QDir(server.path(item)).removeRecursively();
        QFile::remove(server.path(QStringLiteral("VarnServerDB.db")));
        break;
    case Damage::NonTextName:
        // The byte e9 followed by a dot is not valid UTF-8, so this name has no exact form as a
        // QString and must be written as raw bytes.
        ASSERT_TRUE(writeRaw(nativeName(server.path(QStringLiteral("report"))) + "/caf\xe9.txt", "x"));
        break;
    case Damage::NonTextNameThroughALink: {
        // A folder outside the item, reached through a link inside it.
        const QString outside = server.root() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(writeRaw(nativeName(outside) + "/caf\xe9.txt", "x"));
        // The link stands in the item named by the case, report unless the row says otherwise, so
        // the expected entry is for example ocr/linked/caf\xe9.txt.
        ASSERT_TRUE(
            QFile::link(outside, server.path(QString::fromLatin1(c.item)) + QStringLiteral("/linked")));
        break;
    }
    case Damage::FullBackupVolume:
        // 3 MiB of random bytes hardly shrink when compressed, so neither the folder nor the
        // archive fits into the 1 MiB volume.
        ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/big.bin")), randomBytes(3 * 1024 * 1024)));
        tiny = std::make_unique<TinyFilesystem>(backupFolder(), "size=1m,mode=0755");
        // Skipping returns from the test here, so an account that may not mount sees a skipped
        // case and not a failed one.
        if (!tiny->isMounted())
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << tiny->whyNot().toStdString()
                         << "); needs root";
        break;
    }
    // Taken after the damage is done, so the search below covers only messages from the backup
    // run.
    const qint64 mark = logMark();

    EXPECT_FALSE(runBackup());

    // Unfinished names count as well: nothing at all may remain in the backup folder.
    EXPECT_TRUE(backupFolderEntries().isEmpty())
        << backupFolderEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(QLatin1Char(' ')).toStdString();
    const QString log = logMessagesSince(mark).join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.toStdString();
}

// Type 2 makes a folder and type 1 an archive. Names that are not text appear only with type 1,
// because a folder backup keeps such names and succeeds. The doubled backslash stands for a real
// one: the log shows the bad byte as the four characters \xe9.
INSTANTIATE_TEST_SUITE_P(
    BothKinds, FailingBackup,
    ::testing::Values(
        FailureCase{"FolderDatabaseMissing", "2", Damage::DatabaseMissing, "VarnServerDB.db does not exist"},
        FailureCase{"ArchiveDatabaseMissing", "1", Damage::DatabaseMissing, "VarnServerDB.db does not exist"},
        FailureCase{"FolderDatabaseLocked", "2", Damage::DatabaseLocked, "cannot copy the project database"},
        FailureCase{"ArchiveDatabaseLocked", "1", Damage::DatabaseLocked, "cannot copy the project database"},
        FailureCase{"FolderUnreadableFile", "2", Damage::UnreadableFile, "report/r.txt: Permission denied"},
        FailureCase{"ArchiveUnreadableFile", "1", Damage::UnreadableFile, "report/r.txt: Permission denied"},
        FailureCase{"FolderUnreadableFolder", "2", Damage::UnreadableFolder, "ocr/scan: Permission denied"},
        FailureCase{"ArchiveUnreadableFolder", "1", Damage::UnreadableFolder, "ocr/scan: Permission denied"},
        FailureCase{"FolderServerEmptied", "2", Damage::ServerEmptied, "VarnServerDB.db does not exist"},
        FailureCase{"ArchiveServerEmptied", "1", Damage::ServerEmptied, "VarnServerDB.db does not exist"},
        FailureCase{"ArchiveNonTextName", "1", Damage::NonTextName, "report/caf\\xe9.txt is not valid text"},
        FailureCase{"ArchiveNonTextNameThroughALinkInReport", "1", Damage::NonTextNameThroughALink,
                    "report/linked/caf\\xe9.txt is not valid text"},
        FailureCase{"ArchiveNonTextNameThroughALinkInOcr", "1", Damage::NonTextNameThroughALink,
                    "ocr/linked/caf\\xe9.txt is not valid text", "ocr"},
        FailureCase{"ArchiveNonTextNameThroughALinkInProjects", "1", Damage::NonTextNameThroughALink,
                    "projects/linked/caf\\xe9.txt is not valid text", "projects"},
        FailureCase{"FolderFullVolume", "2", Damage::FullBackupVolume, "No space left on device"},
        FailureCase{"ArchiveFullVolume", "1", Damage::FullBackupVolume, "No space left on device"}),
    [](const auto &info) { return std::string(info.param.name); });

// lstat describes a link itself and not its target. The struct starts zeroed, so a path that does
// not exist gives mode 0 and fails the link check instead of yielding random values.
struct stat statOf(const QByteArray &path)
{
    struct stat info
    {
    };
    ::lstat(path.constData(), &info);
    return info;
}

TEST_F(BackupWorker, FolderBackupKeepsNamesThatAreNotTextLinksAsLinksAndTimes)
{
    makeServer();
    const QByteArray report = nativeName(server.path(QStringLiteral("report")));
    ASSERT_TRUE(writeRaw(report + "/caf\xe9.txt", "bytes of a name that is not text"));
    const QByteArray sub = nativeName(server.path(QStringLiteral("projects/sub")));
    // Following the first link would lead back up into projects without end, and following the
    // second would pull in the whole file system.
    ASSERT_EQ(::symlink("..", (sub + "/up").constData()), 0);
    ASSERT_EQ(::symlink("/", (sub + "/root").constData()), 0);
    // The first entry is the access time and the second the modification time. The 123456789
    // nanoseconds reveal a copy that keeps whole seconds only.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (report + "/r.txt").constData(), old, 0), 0);

    ASSERT_TRUE(runBackup());

    const QByteArray backup = nativeName(backupPath());
    FILE *copy = std::fopen((backup + "/report/caf\xe9.txt").constData(), "r");
    ASSERT_NE(copy, nullptr) << "the file is kept under its own bytes";
    // Zeroed so that a failed read leaves an empty string, which the comparison then rejects.
    char text[64] = {};
    std::fgets(text, sizeof text, copy);
    std::fclose(copy);
    EXPECT_STREQ(text, "bytes of a name that is not text");
    // Links are links, never followed out of the item.
    char target[16] = {};
    // readlink returns the length, 2 for "..", and writes no terminator. One byte of the zeroed
    // buffer is held back to provide it.
    EXPECT_EQ(::readlink((backup + "/projects/sub/up").constData(), target, sizeof target - 1), 2);
    EXPECT_STREQ(target, "..");
    EXPECT_TRUE(S_ISLNK(statOf(backup + "/projects/sub/root").st_mode));
    // diff compares links as links; every byte-named file too.
    for (const char *item : {"projects", "report", "ocr", "etender", "pgsql"}) {
        // Starts at a value other than 0, so that success has to be reported by runProgram and is
        // not assumed.
        int exitCode = -1;
        const QString output = runProgram(QStringLiteral("diff"),
                                          {QStringLiteral("-r"), QStringLiteral("--no-dereference"),
                                           server.path(QString::fromLatin1(item)),
                                           backupPath() + QLatin1Char('/') + QString::fromLatin1(item)},
                                          &exitCode);
        EXPECT_EQ(exitCode, 0) << item << ": " << output.toStdString();
    }
    // diff compares contents but not times, so the modification time is checked separately, down
    // to the nanosecond.
    const struct stat copied = statOf(backup + "/report/r.txt");
    EXPECT_EQ(copied.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789);
}

TEST_F(BackupWorker, LeftoversOfAStoppedRunGoAndNothingElse)
{
    QDir().mkpath(backupFolder());
    // Ours: a working folder with a read-only copy inside, an unfinished folder backup, the temporary
    // file of an unfinished archive, an unfinished archive.
    FolderHolder killedMaker(newTempFolderPath());
    ASSERT_TRUE(killedMaker.start());
    // The holder is killed instead of ending normally, so its folder stays behind as after a
    // stopped run.
    killedMaker.kill();
    const QString working = killedMaker.folder();
    makeTreeIn(working, {QStringLiteral("pgsql/base/1/123"), QStringLiteral("VarnServerDB.db")});
    ASSERT_TRUE(QFile::setPermissions(working + QStringLiteral("/VarnServerDB.db"), QFileDevice::ReadOwner));
    // Without write permission on a folder, an ordinary account cannot delete the entries in it,
    // so the removal has to deal with the permissions first.
    ASSERT_TRUE(QFile::setPermissions(working + QStringLiteral("/pgsql/base/1"),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // The names differ in small steps. A stamp followed by .bak.unfinished is ours, also with a
    // random ending; the same ending directly after .bak is not, and neither is .bak.unfinished
    // without a stamp.
    makeTreeIn(backupFolder(),
               {QStringLiteral("2024-05-20-23-00-00.bak.unfinished/projects/a.Varn"),
                QStringLiteral("2024-05-21-23-00-00.bak.unfinished.Ab12Cd"),
                QStringLiteral("2024-05-22-23-00-00.bak.unfinished"),
                // Not ours: complete backups, the user's own files, a stranger's folders.
                QStringLiteral("2024-05-19-23-00-00.bak/projects/a.Varn"),
                QStringLiteral("notes.bak.unfinished"), QStringLiteral("2024-05-21-23-00-00.bak.Ab12Cd")});
    // The path has the same form as a working folder's but was not made by a holder, so the form
    // of the name alone must not be enough for removal.
    const QString foreignUuid = newTempFolderPath();
    makeTreeIn(foreignUuid, {QStringLiteral("their-file")});
    // Another account's folder made the same way (as root, one can be made here).
    FolderHolder strangersMaker(newTempFolderPath());
    ASSERT_TRUE(strangersMaker.start());
    strangersMaker.kill();
    const QString strangersUuid = strangersMaker.folder();
    // Only root may give a folder away. For any other account this folder stays its own and counts
    // as one more leftover.
    if (runningAsRoot())
        ASSERT_EQ(::chown(QFile::encodeName(strangersUuid).constData(), 65534, 65534), 0);

    const QStringList removed = removeLeftovers(backupFolder());

    // Four are the working folder and three unfinished entries in the backup folder. Without root,
    // the second killed holder's folder is removed too, which makes five.
    EXPECT_EQ(removed.size(), runningAsRoot() ? 4 : 5) << removed.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_TRUE(QFileInfo::exists(foreignUuid));
    EXPECT_EQ(QFileInfo::exists(strangersUuid), runningAsRoot())
        << "a folder of another account is never touched";
    QStringList left = backupFolderEntries();
    // Sorted so that the comparison does not depend on the order in which the folder was listed.
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("2024-05-19-23-00-00.bak"),
                                 QStringLiteral("2024-05-21-23-00-00.bak.Ab12Cd"),
                                 QStringLiteral("notes.bak.unfinished")}));
}

} // namespace
