// The check of stored backups on real backups made by the worker from a sample server, damaged the
// ways disks and people damage them; unzip and sqlite3 confirm each damage independently.

#include "ArchiveDamage.h"
#include "EngineTestSupport.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "Unprivileged.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupVerifier.h"
#include "ZephZip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

const QString kReport = QStringLiteral("report/2024/summary.txt");
const QString kDatabase = QStringLiteral("VarnServerDB.db");

// Each test starts with a filled sample server and an empty backup folder, makes a backup with the
// real worker, damages it if needed and looks at what the verifier names.
class StoredBackup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.install();
        QString error;
        // The sample must contain at least one project; otherwise the setup stops here with the
        // helper's own message.
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        // Larger than one read block, so that the data is read in several pieces.
        server.writeFile(QStringLiteral("pgsql/base/1/16385"), randomBytes(3 << 20));
        QDir().mkpath(backupFolder());
    }

    QString backupFolder() const { return server.root() + QStringLiteral("/Backup"); }
    // Both kinds use this one path, so a test that makes a second backup has to remove the first.
    QString backupPath() const { return backupFolder() + QStringLiteral("/2024-05-21-23-00-01.bak"); }

    // A backup of the sample server of the given kind, made by the worker.
    bool makeBackup(bool archive)
    {
        // The kind is not passed to the worker but set in the server's configuration, 1 for an
        // archive and 2 for a folder, so it is written before the worker exists.
        server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"),
                             archive ? QStringLiteral("1") : QStringLiteral("2")}});
        QString target = backupPath();
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        return worker.backup(target);
    }

    // Reduces a result to the entry names in the order they were reported. The tests compare whole
    // lists, so an extra problem or a different order fails them as well.
    static QStringList entriesOf(const VarnVerifyResult &result)
    {
        QStringList entries;
        for (const VarnVerifyProblem &problem : result.problems)
            entries << problem.entry;
        return entries;
    }

    const QString logFile = engineLogFile();
    TempServer server;
    PrivateTempPath temp;
};

TEST_F(StoredBackup, WholeBackupsOfBothKindsPassWithEveryEntryReadAndProgressToTheEnd)
{
    for (const bool archive : {true, false}) {
        SCOPED_TRACE(archive ? "archive" : "folder");
        // The previous backup may be a file or a folder. Both removals are run, and the one that
        // does not fit does nothing.
        QDir(backupPath()).removeRecursively();
        QFile::remove(backupPath());
        ASSERT_TRUE(makeBackup(archive));

        VarnVerifyProgress last;
        VarnBackupVerifier verifier;
        // Each report overwrites the one before, so last holds the final state once verify
        // returns.
        verifier.setProgressCallback([&last](const VarnVerifyProgress &progress) { last = progress; });
        const VarnVerifyResult result = verifier.verify(backupPath());

        EXPECT_TRUE(result.isWhole()) << result.firstProblem().toStdString();
        // Counted without the verifier's help, from Python's list of the archive or from the
        // folder tree. Names ending in a slash are folders and hold no data to read.
        int stored = 0;
        for (const QString &name :
             archive ? pythonZipNames(backupPath()).split(QLatin1Char('\n')) : listTree(backupPath()))
            stored += name.endsWith(QLatin1Char('/')) ? 0 : 1;
        EXPECT_EQ(result.entries, quint64(stored)) << "every stored file is read";
        EXPECT_EQ(last.entriesDone, last.entriesTotal);
        EXPECT_EQ(last.bytesDone, last.bytesTotal);
        // The 3 MiB file alone has 3145728 bytes and the other files add to it, so the total must
        // be larger.
        EXPECT_GT(last.bytesDone, quint64(3 << 20));
        EXPECT_TRUE(temp.entries().isEmpty()) << "the database copy taken out for the check is removed";
    }
}

// The damage function returns false when it could not do its work, which stops the test before an
// undamaged archive is checked.
struct ArchiveDamageCase
{
    const char *label;
    std::function<bool(const QString &archive)> damage;
    QString namedEntry; // empty: the archive itself
    bool unzipNotices;  // unzip -t finds it too (a database damage is no zip damage)
};

class DamagedArchive : public StoredBackup, public ::testing::WithParamInterface<ArchiveDamageCase>
{
};

TEST_P(DamagedArchive, FailsNamingTheDamagedEntry)
{
    ASSERT_TRUE(makeBackup(true));
    ASSERT_TRUE(GetParam().damage(backupPath()));

    const VarnVerifyResult result = VarnBackupVerifier().verifyArchive(backupPath());

    ASSERT_FALSE(result.isWhole());
    // An empty name in the table stands for the file name of the archive, used when no single
    // entry can be blamed.
    const QString named =
        GetParam().namedEntry.isEmpty() ? QFileInfo(backupPath()).fileName() : GetParam().namedEntry;
    // Exactly one name is expected: damage in one entry must not throw suspicion on the others.
    EXPECT_EQ(entriesOf(result), QStringList{named}) << result.firstProblem().toStdString();
    int unzipExit = 0;
    runProgram(QStringLiteral("unzip"), {QStringLiteral("-tq"), backupPath()}, &unzipExit);
    // unzip -t compares checksums and ends with a code other than 0 on damage, which gives a
    // second opinion independent of the verifier.
    EXPECT_EQ(unzipExit != 0, GetParam().unzipNotices);
}

// A ZIP file keeps its list of entries at the end, so the archive cut short has lost it and is
// named as a whole.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedArchive,
    ::testing::Values(
        ArchiveDamageCase{"ByteFlippedInAFile", [](const QString &a) { return flipByteInEntry(a, kReport); },
                          kReport, true},
        ArchiveDamageCase{
            "ByteFlippedInALargeFile",
            [](const QString &a) { return flipByteInEntry(a, QStringLiteral("pgsql/base/1/16385")); },
            QStringLiteral("pgsql/base/1/16385"), true},
        ArchiveDamageCase{"CutShort", [](const QString &a) { return truncateFile(a, 0.6); }, QString(), true},
        ArchiveDamageCase{"DatabaseCopyDamagedWithItsChecksumRight",
                          [](const QString &a) {
                              // The database is taken out, damaged and put back with a matching
                              // checksum. unzip therefore finds nothing wrong, and only a check of
                              // the database itself can notice.
                              const QString folder = QFileInfo(a).path() + QStringLiteral("/db");
                              runProgram(QStringLiteral("unzip"),
                                         {QStringLiteral("-q"), a, kDatabase, QStringLiteral("-d"), folder});
                              return replaceEntry(
                                  a, kDatabase,
                                  damagedDatabase(readBytes(folder + QLatin1Char('/') + kDatabase)));
                          },
                          kDatabase, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(StoredBackup, ADamagedDatabaseCopyInAFolderBackupIsNamedAndSqliteAgrees)
{
    ASSERT_TRUE(makeBackup(false));
    const QString copy = backupPath() + QLatin1Char('/') + kDatabase;
    ASSERT_TRUE(writeBytes(copy, damagedDatabase(readBytes(copy))));

    const VarnVerifyResult result = VarnBackupVerifier().verify(backupPath());

    // A folder backup carries no checksum around its files, so the damage has to be found by
    // examining the database.
    EXPECT_EQ(entriesOf(result), QStringList{kDatabase});
    EXPECT_NE(sqliteAnswer(copy, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("-shm")))
        << "checking a backup leaves nothing beside its database";
}

TEST_F(StoredBackup, AnUnreadableFileOrFolderInAFolderBackupIsNamed)
{
    // Root could read both entries in spite of their permissions, and the verifier would have
    // nothing to name.
    RUN_AS_UNPRIVILEGED();
    ASSERT_TRUE(makeBackup(false));
    ASSERT_TRUE(QFile::setPermissions(backupPath() + QLatin1Char('/') + kReport, QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(backupPath() + QStringLiteral("/pgsql/base"), QFileDevice::WriteOwner));

    const VarnVerifyResult result = VarnBackupVerifier().verify(backupPath());

    // The closed folder is named once, without the files below it such as pgsql/base/1/16385, and
    // checking goes on to the report.
    EXPECT_EQ(entriesOf(result), (QStringList{QStringLiteral("pgsql/base"), kReport}));
    // Access is given back because a folder that cannot be entered could not be emptied when the
    // test server is cleaned up. The report needs no such step, since deleting a file depends on
    // its folder.
    QFile::setPermissions(backupPath() + QStringLiteral("/pgsql/base"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A folder backup keeps names that are not valid text under their own bytes: verify reads those files as
// it reads every other, and names one that cannot be read. find, which reads names as bytes, counts them.
TEST_F(StoredBackup, FilesOfAFolderBackupWhoseNamesAreNotTextAreReadAndNamed)
{
    RUN_AS_UNPRIVILEGED();
    const QByteArray report = QFile::encodeName(server.path(QStringLiteral("report")));
    // The byte ff never occurs in UTF-8. Here a folder has the bad name, so the readable name
    // inner.txt is reached only through a path that is not text.
    ASSERT_EQ(::mkdir(report + "/d\xff", 0755), 0);
    for (const QByteArray &name : {QByteArray("/caf\xe9.bin"), QByteArray("/d\xff/inner.txt")}) {
        const QByteArray content = randomBytes(1 << 20);
        FILE *file = std::fopen((report + name).constData(), "w");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(content.constData(), 1, content.size(), file), std::size_t(content.size()));
        ASSERT_EQ(std::fclose(file), 0);
    }
    ASSERT_TRUE(makeBackup(false));
    quint64 files = 0;
    quint64 bytes = 0;
    // Only sizes are printed, one per line, so the names never have to pass through a QString.
    // find itself turns the backslash and n into a line break.
    for (const QString &size :
         runProgram(QStringLiteral("find"), {backupPath(), QStringLiteral("-type"), QStringLiteral("f"),
                                             QStringLiteral("-printf"), QStringLiteral("%s\\n")})
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        ++files;
        bytes += size.toULongLong();
    }

    const VarnVerifyResult whole = VarnBackupVerifier().verify(backupPath());

    EXPECT_TRUE(whole.isWhole()) << whole.firstProblem().toStdString();
    // A file skipped because of its name would make the count too small, and each of the two files
    // would also take 1 MiB off the byte total.
    EXPECT_EQ(whole.entries, files);
    EXPECT_EQ(whole.bytes, bytes);

    const QByteArray copy = QFile::encodeName(backupPath()) + "/report/caf\xe9.bin";
    // Closed only after the whole backup has passed, so the single new problem can come from
    // nothing else.
    ASSERT_EQ(::chmod(copy.constData(), 0), 0);
    const VarnVerifyResult unreadable = VarnBackupVerifier().verify(backupPath());
    // The problem shows the bad byte as the text \xe9, the same form as in the log of a failed
    // archive backup.
    EXPECT_EQ(entriesOf(unreadable), QStringList{QStringLiteral("report/caf\\xe9.bin")})
        << unreadable.firstProblem().toStdString();
}

TEST_F(StoredBackup, AFolderBackupWithoutItsItemsIsIncomplete)
{
    ASSERT_TRUE(makeBackup(false));
    QDir(backupPath() + QStringLiteral("/pgsql")).removeRecursively();
    QFile::remove(backupPath() + QLatin1Char('/') + kDatabase);

    // Both missing items are reported in one run: the check does not stop at the first gap.
    EXPECT_EQ(entriesOf(VarnBackupVerifier().verify(backupPath())),
              (QStringList{QStringLiteral("pgsql"), kDatabase}));
}

TEST_F(StoredBackup, EntriesARestoreWouldNotWriteAreDamage)
{
    const QString archive = server.root() + QStringLiteral("/hostile.zip");
    ASSERT_TRUE(
        makeHostileArchive(archive, server.root() + QStringLiteral("/outside/x"), QStringLiteral("/etc")));

    const VarnVerifyResult result = VarnBackupVerifier().verifyArchive(archive);

    // The first name climbs out of the target folder, the second is an absolute path, and the
    // third is reported although its name alone looks harmless.
    EXPECT_EQ(entriesOf(result),
              (QStringList{QStringLiteral("../escaped.txt"), server.root() + QStringLiteral("/outside/x"),
                           QStringLiteral("ocr/link")}));
}

// ---- the read-back of a new archive ----

void flipReportByte(const QString &archive)
{
    // Has the form the hook asks for and drops the helper's result. If no byte were flipped, the
    // backup would succeed and the test below would fail.
    flipByteInEntry(archive, kReport);
}

TEST_F(StoredBackup, AnArchiveDamagedWhileItIsWrittenIsRemovedAndTheBackupFails)
{
    // The hook damages the archive once it is saved and before it is read back, a moment the test
    // could not reach from outside.
    setZephZipSavedHook(&flipReportByte);
    const qint64 mark = logMark();
    const bool result = makeBackup(true);
    // The hook is shared by the whole process. It is cleared before any assertion can leave the
    // test, or archives made by later tests would be damaged too.
    setZephZipSavedHook(nullptr);

    EXPECT_FALSE(result);
    EXPECT_FALSE(QFileInfo::exists(backupPath()));
    const QStringList log = logMessagesSince(mark);
    // Guards the access to the last two messages: first the note about the removal, then the error
    // that ends the attempt.
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log[log.size() - 2].startsWith(
        QStringLiteral("INFO backup read-back failed, archive removed: ") + kReport + ": "))
        << log.join('\n').toStdString();
    // The attempt fails with that reason.
    EXPECT_TRUE(
        log.last().startsWith(QStringLiteral("ERROR archive backup %1 failed: the archive read back from "
                                             "the disk is not whole: %2: ")
                                  .arg(backupPath(), kReport)))
        << log.last().toStdString();
    EXPECT_TRUE(temp.entries().isEmpty());
}

} // namespace
