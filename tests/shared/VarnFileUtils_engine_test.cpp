/*
 * Checks the file helpers the backup relies on: matching project file names, measuring folders and
 * free space, testing for write permission and emptying a folder. Each test builds its own
 * temporary tree, and the expected values come from known sizes, from the stat program or from the
 * state left on disk. Symbolic links, hard links and read-only modes are set up on purpose, since
 * a wrong step there would count or change files outside the folder. Tests that need a mounted
 * volume skip themselves where mounting is not possible.
 */
#include "EngineTestSupport.h"
#include "TempServer.h"
#include "VarnFileUtils.h"

#include <QTemporaryDir>

#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct MatchCase
{
    const char *fileName;
    // Selects the pattern: ProjectFile, ProjectLog, or another number, for which the name is not
    // tested.
    int kind;
    bool matches;
    const char *guid; // what guid holds afterwards ("unchanged" when it must keep its old text)
};

class ProjectFileNames : public ::testing::TestWithParam<MatchCase>
{
};

// guid starts with a marker text, so the test also shows that a name without a match leaves the
// caller's string alone.
TEST_P(ProjectFileNames, MatchTheStoredPatternsAnywhereInTheName)
{
    const MatchCase &item = GetParam();
    QString guid = QStringLiteral("unchanged");
    EXPECT_EQ(matchProjectFile(QString::fromUtf8(item.fileName), guid, item.kind), item.matches)
        << item.fileName;
    EXPECT_EQ(guid, QString::fromUtf8(item.guid)) << item.fileName;
}

// The pattern may sit anywhere: in "old_{1A-2B-3C-4D-5E}x.Varn.bak" both the text before and the
// text after it are ignored. The GUID needs five groups, so four fail, and ".varn" fails because
// case counts. With kind 2 even readme.txt matches, but no GUID is stored.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectFileNames,
    ::testing::Values(
        MatchCase{"{1A-2B-3C-4D-5E}.Varn", ProjectFile, true, "{1A-2B-3C-4D-5E}"},
        MatchCase{"{1A-2B-3C-4D-5E}budget.Varn", ProjectFile, true, "{1A-2B-3C-4D-5E}"},
        MatchCase{"{1A-2B-3C-4D-5E}budget.varn", ProjectFile, false, "unchanged"},
        MatchCase{"{1A-2B-3C-4D}x.Varn", ProjectFile, false, "unchanged"},
        MatchCase{"old_{1A-2B-3C-4D-5E}x.Varn.bak", ProjectFile, true, "{1A-2B-3C-4D-5E}"},
        MatchCase{"{1A-2B-3C-4D-5E}x_Varn", ProjectFile, true, "{1A-2B-3C-4D-5E}"}, // "." is any character
        MatchCase{"{1A-2B-3C-4D-5E}_log12", ProjectLog, true, "{1A-2B-3C-4D-5E}"},
        MatchCase{"{1A-2B-3C-4D-5E}_log", ProjectLog, true, "{1A-2B-3C-4D-5E}"},
        MatchCase{"{1A-2B-3C-4D-5E}_log12", ProjectFile, false, "unchanged"},
        MatchCase{"{1A-2B-3C-4D-5E}.Varn", ProjectLog, false, "unchanged"},
        MatchCase{"{Ä1-ß2-ü3-é4-ø5}p.Varn", ProjectFile, true, "{Ä1-ß2-ü3-é4-ø5}"}, // letters of any script
        MatchCase{"readme.txt", 2, true, "unchanged"}));

TEST(DirectorySize, CountsEveryFileBelowOnceAndNeverFollowsFolderLinks)
{
    QTemporaryDir root;
    // A folder that does not exist has size 0 and is not an error.
    EXPECT_EQ(getDirectorySize((root.path() + QStringLiteral("/missing")).toStdWString()), 0u);

    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/tree/.hidden"), QByteArray(10, 'h')));
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/tree/sub/normal"), QByteArray(5, 'n')));
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/outside/big"), QByteArray(1000, 'o')));
    const QByteArray tree = QFile::encodeName(root.path() + QStringLiteral("/tree"));
    // sub/loop leads back to tree, so following it would count files again or never end. Following
    // elsewhere would add the 1000 bytes lying outside.
    ASSERT_EQ(::symlink("..", (tree + "/sub/loop").constData()), 0);
    ASSERT_EQ(::symlink("../outside", (tree + "/elsewhere").constData()), 0);
    ASSERT_EQ(::symlink("sub/normal", (tree + "/link-to-file").constData()), 0);

    // 10 + 5, plus the file the file link names; the folder links are not followed.
    EXPECT_EQ(getDirectorySize((root.path() + QStringLiteral("/tree")).toStdWString()), 20u);
    // A trailing slash must not change the sum.
    EXPECT_EQ(getDirectorySize((root.path() + QStringLiteral("/tree/")).toStdWString()), 20u);
}

TEST(FreeDiskSpace, IsWhatTheCallerMayUseOnTheVolumeOfThePath)
{
    QTemporaryDir root;
    const QString mountPoint = root.path() + QStringLiteral("/volume");
    TinyFilesystem volume(mountPoint, "size=8m");
    if (!volume.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs of known size here (" << volume.whyNot().toStdString()
                     << "); needs root";
    ASSERT_TRUE(writeBytes(mountPoint + QStringLiteral("/used"), randomBytes(3 * 1024 * 1024)));
    // %a is the number of blocks free to ordinary users and %S the block size, so their product is
    // the expected space in bytes, found without the function under test.
    const QString reported = runProgram(QStringLiteral("stat"), {QStringLiteral("-f"), QStringLiteral("-c"),
                                                                 QStringLiteral("%a %S"), mountPoint});
    const QStringList parts = reported.split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 2) << reported.toStdString();
    const quint64 expected = parts[0].toULongLong() * parts[1].trimmed().toULongLong();
    // 8 MiB less the 3 MiB written leaves about 5. The bounds show that stat described the small
    // volume and not the disk around it.
    EXPECT_GT(expected, 4u * 1024 * 1024);
    EXPECT_LT(expected, 6u * 1024 * 1024);

    EXPECT_EQ(getFreeDiskSpace(mountPoint), expected);
    // A backup folder not made yet lies on the same volume.
    EXPECT_EQ(getFreeDiskSpace(mountPoint + QStringLiteral("/Backup/not yet")), expected);
}

// Global because a Qt message handler is a plain function and cannot carry data of its own.
QStringList debugOutput;
void collectDebug(QtMsgType, const QMessageLogContext &, const QString &text)
{
    debugOutput << text;
}

TEST(FreeDiskSpace, AFailedQueryWritesTheDebugTextAndGivesZero)
{
    debugOutput.clear();
    // The handler is in place for this one call only and is put back before the checks, so a
    // failing check cannot leave it installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(collectDebug);
    const quint64 free = getFreeDiskSpace(QString());
    qInstallMessageHandler(previous);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(debugOutput, QStringList{QStringLiteral("ERROR: Call to GetDiskFreeSpaceEx() failed.")});
}

TEST(WritePermission, HoldsForAWritableFolderOnly)
{
    QTemporaryDir root;
    EXPECT_TRUE(hasWritePermission(root.path()));
    EXPECT_FALSE(hasWritePermission(root.path() + QStringLiteral("/missing")));

    const QString readOnly = root.path() + QStringLiteral("/read-only volume");
    TinyFilesystem volume(readOnly, "size=1m");
    if (!volume.isMounted())
        GTEST_SKIP() << "cannot mount a read-only tmpfs here (" << volume.whyNot().toStdString()
                     << "); needs root";
    // The volume is mounted writable and then switched to read-only. Mode bits would not do here,
    // because mounting needs root and root ignores them, whereas a read-only mount refuses root as
    // well.
    ASSERT_EQ(
        ::mount("tmpfs", QFile::encodeName(readOnly).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"),
        0);
    EXPECT_FALSE(hasWritePermission(readOnly));
}

TEST(ClearDirectory, RemovesEverythingBelowButTheFolderItselfAndNothingOutside)
{
    QTemporaryDir root;
    clearDirectory(root.path() + QStringLiteral("/missing")); // nothing to do, nothing happens

    const QString folder = root.path() + QStringLiteral("/old.bak");
    makeTreeIn(folder, {QStringLiteral("projects/a.Varn"), QStringLiteral("projects/sub/deeper/b"),
                        QStringLiteral(".hidden"), QStringLiteral("empty/"), QStringLiteral("pgsql/.x/y")});
    makeTreeIn(root.path(), {QStringLiteral("outside/keep.txt")});
    // The link itself must be removed, but not what it points to; keep.txt shows below whether the
    // deletion went through it.
    ASSERT_EQ(::symlink(QFile::encodeName(root.path() + QStringLiteral("/outside")).constData(),
                        QFile::encodeName(folder + QStringLiteral("/link")).constData()),
              0);

    clearDirectory(folder);

    // The folder stays, so the caller can use it again or remove it.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(listTree(folder).isEmpty()) << listTree(folder).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(root.path() + QStringLiteral("/outside/keep.txt")));
}

// A backup's file may be a hard link that a newer backup shares: its permissions belong to both.
TEST(ClearDirectory, RemovesReadOnlyFilesWithoutChangingTheirPermissions)
{
    // Root may delete in spite of read-only modes, so the modes set below would have no effect for
    // it.
    RUN_AS_UNPRIVILEGED();
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/old.bak");
    const QString shared = root.path() + QStringLiteral("/new.bak-file");
    makeTreeIn(folder, {QStringLiteral("a/locked"), QStringLiteral("b/free"), QStringLiteral("c/inner")});
    ASSERT_TRUE(QFile::setPermissions(folder + QStringLiteral("/a/locked"), QFileDevice::ReadOwner));
    // Both names now belong to one file, and the mode is stored with the file and not with the
    // name. The second name therefore still shows the mode after the first is deleted.
    ASSERT_EQ(::link(QFile::encodeName(folder + QStringLiteral("/a/locked")).constData(),
                     QFile::encodeName(shared).constData()),
              0);
    // A copied folder may carry a read-only mode of its source; folders are never shared.
    ASSERT_TRUE(
        QFile::setPermissions(folder + QStringLiteral("/c"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // c has no write bit, so c/inner cannot be deleted until the folder's mode is changed.
    // Changing folders is allowed, changing files is not.
    clearDirectory(folder);

    EXPECT_TRUE(listTree(folder).isEmpty()) << listTree(folder).join(QLatin1Char(' ')).toStdString();
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &info), 0);
    // The mask drops the file type and leaves the permission bits. 0400 is the ReadOwner set
    // above; making the file writable before deleting it would show here as another value.
    EXPECT_EQ(info.st_mode & 07777, 0400u);
}

} // namespace
