// Folder backups in a row: what did not change is a hard link to the newest backup's file, everything
// else a fresh copy, and each backup a complete tree equal to the server at its time.

#include "BackupWorkerFixture.h"
#include "FileFlipper.h"
#include "FileIdentity.h"
#include "VarnTreeCopy.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFirst = QStringLiteral("2024-05-20-23-00-00");
const QString kSecond = QStringLiteral("2024-05-21-23-00-00");
const QStringList kItems{QStringLiteral("projects"), QStringLiteral("ocr"), QStringLiteral("report"),
                         QStringLiteral("etender"), QStringLiteral("pgsql")};

void setModified(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class LinkedBackups : public BackupWorker
{
protected:
    void SetUp() override
    {
        makeServer();
        ASSERT_TRUE(
            QFile::setPermissions(server.path(QStringLiteral("report/r.txt")), QFileDevice::ReadOwner));
    }

    // Each item of the backup equals the folder tree below from (the server, or a copy of it).
    void expectEqualTrees(const QString &from, const QString &backup)
    {
        for (const QString &item : kItems) {
            int exitCode = -1;
            const QString output =
                runProgram(QStringLiteral("diff"),
                           {QStringLiteral("-r"), QStringLiteral("--no-dereference"),
                            from + QLatin1Char('/') + item, backup + QLatin1Char('/') + item},
                           &exitCode);
            EXPECT_EQ(exitCode, 0) << item.toStdString() << ": " << output.toStdString();
        }
    }

    // The counts line of the last backup.
    QString countsSince(qint64 mark)
    {
        const QStringList lines = logMessagesSince(mark).filter(QStringLiteral("DEBUG folder backup "));
        return lines.isEmpty() ? QString() : lines.last().section(QStringLiteral(": "), -1);
    }

    QString first(const QString &relative) const { return backupPath(kFirst) + QLatin1Char('/') + relative; }
    QString second(const QString &relative) const
    {
        return backupPath(kSecond) + QLatin1Char('/') + relative;
    }
};

TEST_F(LinkedBackups, UnchangedFilesAreLinkedAndEveryOtherFileIsCopied)
{
    ASSERT_TRUE(runBackup(kFirst));
    const QString snapshot = server.root() + QStringLiteral("/snapshot");
    ASSERT_EQ(runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), server.serverPath(), snapshot}),
              QString());

    // Rewritten with another size; rewritten in place with the same size and a new time; added; removed.
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("projects/readme.txt")), "a longer text than before"));
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("pgsql/PG_VERSION")), "DATA"));
    setModified(server.path(QStringLiteral("pgsql/PG_VERSION")),
                statOf(first("pgsql/PG_VERSION")).st_mtim.tv_sec + 7);
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("ocr/scan/2.txt")), "new page"));
    ASSERT_TRUE(QFile::remove(server.path(QStringLiteral("etender/e.xml"))));
    const qint64 mark = logMark();

    ASSERT_TRUE(runBackup(kSecond));

    for (const char *unchanged :
         {"report/r.txt", "ocr/scan/1.txt", "pgsql/base/1/123", "projects/sub/{9F-8E-7D-6C-5B}c.Varn"}) {
        EXPECT_TRUE(sameFile(first(QString::fromLatin1(unchanged)), second(QString::fromLatin1(unchanged))))
            << unchanged;
        EXPECT_EQ(statOf(second(QString::fromLatin1(unchanged))).st_nlink, 2u) << unchanged;
    }
    for (const char *fresh : {"projects/readme.txt", "pgsql/PG_VERSION", "VarnServerDB.db"}) {
        EXPECT_FALSE(sameFile(first(QString::fromLatin1(fresh)), second(QString::fromLatin1(fresh))))
            << fresh;
        EXPECT_EQ(statOf(second(QString::fromLatin1(fresh))).st_nlink, 1u) << fresh;
    }
    EXPECT_EQ(countsSince(mark), QStringLiteral("3 files copied, 7 linked"));
    // Both backups are whole on their own: the first as the server was, the second as it is.
    expectEqualTrees(snapshot, backupPath(kFirst));
    expectEqualTrees(server.serverPath(), backupPath(kSecond));

    // Removing the first backup leaves the second's files as they are, read-only ones included.
    const mode_t mode = statOf(second("report/r.txt")).st_mode;
    QDir(backupPath(kFirst)).removeRecursively();
    EXPECT_EQ(statOf(second("report/r.txt")).st_mode, mode);
    EXPECT_EQ(readBytes(second("report/r.txt")), QByteArray("data"));
}

// An earlier backup whose item was made a link afterwards (projects pointing at the server's own folder)
// is no base: nothing is linked to where that link leads, the running server's files least of all.
TEST_F(LinkedBackups, AnEarlierBackupWhoseItemIsALinkIsNoBase)
{
    ASSERT_TRUE(runBackup(kFirst));
    ASSERT_TRUE(QDir(first(QStringLiteral("projects"))).removeRecursively());
    ASSERT_TRUE(QFile::link(server.path(QStringLiteral("projects")), first(QStringLiteral("projects"))));
    const qint64 mark = logMark();

    ASSERT_TRUE(runBackup(kSecond));

    EXPECT_EQ(statOf(server.path(QStringLiteral("projects/readme.txt"))).st_nlink, 1u)
        << "the server's file is not linked into the backup";
    EXPECT_FALSE(sameFile(first(QStringLiteral("report/r.txt")), second(QStringLiteral("report/r.txt"))));
    EXPECT_EQ(countsSince(mark), QStringLiteral("10 files copied, 0 linked"));
    expectEqualTrees(server.serverPath(), backupPath(kSecond));
}

TEST_F(LinkedBackups, HardlinksFalseCopiesEverything)
{
    ASSERT_TRUE(runBackup(kFirst));
    server.writeConfig({{QStringLiteral("BackUpParameters/hardlinks"), QStringLiteral("false")}});
    const qint64 mark = logMark();

    ASSERT_TRUE(runBackup(kSecond));

    EXPECT_FALSE(sameFile(first("report/r.txt"), second("report/r.txt")));
    EXPECT_EQ(countsSince(mark), QStringLiteral("10 files copied, 0 linked"));
    expectEqualTrees(server.serverPath(), backupPath(kSecond));
}

TEST_F(LinkedBackups, WhereNoLinkCanBeMadeFilesAreCopiedWithoutAWord)
{
    ASSERT_TRUE(runBackup(kFirst));
    // The first backup's projects now lie on a file system of their own.
    const QString saved = server.root() + QStringLiteral("/saved-projects");
    ASSERT_EQ(runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), first("projects"), saved}), QString());
    TinyFilesystem tiny(first("projects"), "size=4m,mode=0755");
    if (!tiny.isMounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << tiny.whyNot().toStdString() << "); needs root";
    ASSERT_EQ(runProgram(QStringLiteral("cp"),
                         {QStringLiteral("-a"), saved + QStringLiteral("/."), first("projects")}),
              QString());
    const qint64 mark = logMark();

    ASSERT_TRUE(runBackup(kSecond));

    EXPECT_FALSE(sameFile(first("projects/readme.txt"), second("projects/readme.txt")));
    EXPECT_TRUE(sameFile(first("report/r.txt"), second("report/r.txt")));
    EXPECT_EQ(countsSince(mark), QStringLiteral("5 files copied, 5 linked"));
    const QStringList log = logMessagesSince(mark);
    EXPECT_EQ(log.size(), 1) << log.join(QLatin1Char('\n')).toStdString();
    expectEqualTrees(server.serverPath(), backupPath(kSecond));
}

// A cleanup may remove the earlier backup while the next one is written: a file of it that goes between
// the comparison and the link is copied instead, never a failed backup. The earlier file is removed and
// put back over and over while the folder is copied again and again, so that many links meet it gone.
TEST(VanishingLinkBase, AnEarlierFileThatGoesJustBeforeItIsLinkedIsCopiedInstead)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString source = root.filePath(QStringLiteral("server"));
    const QString base = root.filePath(QStringLiteral("earlier"));
    ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(base));
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/f.txt"), "data"));
    const QByteArray file = QFile::encodeName(source + QStringLiteral("/f.txt"));
    const QByteArray earlier = QFile::encodeName(base + QStringLiteral("/f.txt"));
    ASSERT_EQ(::link(file.constData(), earlier.constData()), 0);

    auto flipper = std::make_unique<FileFlipper>(base + QStringLiteral("/f.txt"),
                                                 root.filePath(QStringLiteral("spare")));
    ASSERT_TRUE(flipper->isRunning());
    int failed = 0;
    quint64 linked = 0;
    QString firstFailure;
    for (int round = 0; round < 300; ++round) {
        const QString target = root.filePath(QStringLiteral("copy-%1").arg(round));
        VarnTreeCopy copy(true);
        if (!copy.copyFolder(source, target, base)) {
            if (failed++ == 0)
                firstFailure = copy.failure();
            continue;
        }
        linked += copy.linkedFiles();
        if (readBytes(target + QStringLiteral("/f.txt")) != "data")
            ++failed;
    }
    flipper.reset();

    EXPECT_EQ(failed, 0) << firstFailure.toStdString();
    // The earlier file was there often enough to be linked as well.
    EXPECT_GT(linked, 0u);
}

} // namespace
