// Which entries of a backup folder are this program's backups, and in which order they are listed.

#include "VarnBackupCatalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE needs a function returning void, and on failure it leaves only touch(), not the
// calling test. The file stays empty, since the tests look at names and kinds.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(BackupCatalog, NameForms)
{
    struct Case
    {
        const char *name;
        bool final;
        bool unfinished;
    } cases[] = {
        {"2024-05-21-23-00-41.bak", true, false},      {"2024-05-21-23-00-41.bak.unfinished", false, true},
        {"2024-02-30-23-00-41.bak", false, false}, // no such day
        {"2024-05-21-23-00-41.BAK", false, false},     {"notes.bak", false, false},
        {"old-2024-05-21-23-00-41.bak", false, false}, {"2024-05-21-23-00-41.bak.bak", false, false},
        {"2024-05-21-23-00-41", false, false},         {"2024-05-21-24-00-41.bak", false, false},
    };
    // Each name goes through both parsers, so a finished backup must not pass as an unfinished one
    // or the reverse. The stamp must be a real time: hour 24 is refused just like 30 February.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(varnbackupcatalog::stampOfBackupName(c.name).isValid(), c.final);
        EXPECT_EQ(varnbackupcatalog::stampOfUnfinishedName(c.name).isValid(), c.unfinished);
    }
    // The opposite direction: the name built from a time has the form accepted above.
    EXPECT_EQ(varnbackupcatalog::backupName(QDateTime(QDate(2024, 5, 21), QTime(23, 0, 41))),
              QString("2024-05-21-23-00-41.bak"));
}

TEST(BackupCatalog, ListsOnlyCompleteBackupsNewestFirstWithTheirKind)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkdir(root + "/2024-05-20-23-00-00.bak");
    touch(root + "/2024-05-21-23-00-00.bak");
    QDir().mkdir(root + "/2024-05-22-23-00-00.bak.unfinished");
    touch(root + "/notes.bak");
    QDir().mkdir(root + "/old-projects.bak");
    // The link has a valid name with the latest stamp and points to a real backup. If links were
    // accepted, it would head the list and the size would be three.
    QFile::link(root + "/2024-05-20-23-00-00.bak", root + "/2024-05-23-23-00-00.bak");

    const QList<VarnBackupEntry> backups = varnbackupcatalog::listBackups(root);
    ASSERT_EQ(backups.size(), 2);
    EXPECT_EQ(backups.at(0).name, QString("2024-05-21-23-00-00.bak"));
    EXPECT_FALSE(backups.at(0).isFolder);
    EXPECT_EQ(backups.at(1).name, QString("2024-05-20-23-00-00.bak"));
    EXPECT_TRUE(backups.at(1).isFolder);

    // With true only folders count, so the result is the backup of 20 May although the archive of
    // 21 May is newer.
    EXPECT_EQ(varnbackupcatalog::newestBackup(root, true).name, QString("2024-05-20-23-00-00.bak"));
    // Unfinished entries come back as full paths, while complete ones are compared by bare name.
    EXPECT_EQ(varnbackupcatalog::listUnfinished(root),
              QStringList{root + "/2024-05-22-23-00-00.bak.unfinished"});
    EXPECT_TRUE(varnbackupcatalog::listBackups(root + "/missing").isEmpty());
}

} // namespace
