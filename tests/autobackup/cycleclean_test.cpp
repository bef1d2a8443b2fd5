// The retention pass over a real backup folder: which backups a name's date makes old, that nothing but
// this program's backups is ever touched, how entries are removed, where a pass stops, and that the newest
// backup always stays.

#include "CapturedMessages.h"
#include "FixedClock.h"
#include "TempServer.h"
#include "Unprivileged.h"
#include "VarnBackupFileCycleClean.h"
#include "VarnBackupInUse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ages are counted from this day: a backup dated 1 May is 20 days old and one dated 2 May is 19.
// The hour is noon, so that backups of the same day can lie before it.
const QDateTime kNow(QDate(2024, 5, 21), QTime(12, 0, 0));
// Newer than every case, so each case is judged by its age alone (the newest backup always stays).
const QString kNewest = QStringLiteral("2099-12-31-23-59-59.bak");

CycleCleanInfo requestFor(const QString &folder, int days)
{
    CycleCleanInfo request;
    request.path = folder;
    request.nameFilters = QStringList{QStringLiteral("*.bak")};
    request.days = days;
    return request;
}

// One pass; keepPath: the backup just written, as the pass after a success is told.
bool runPass(const QString &folder, int days, const QString &keepPath = QString())
{
    // Every pass gets a new cleaner, so nothing carries over from one pass to the next. The result
    // is false when a backup could not be removed, as the RetentionStops tests show; having
    // nothing to remove is a success.
    CycleCleanInfo request = requestFor(folder, days);
    request.keepPath = keepPath;
    VarnBackupFileCycleClean cleaner;
    cleaner.setCleanInfo(request);
    return cleaner.doCleanFiles();
}

// Hidden and system entries are listed as well, so that a leftover of any kind shows up in the
// comparison. The order is by name, and the expected lists must follow it.
QStringList entryNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

enum EntryKind
{
    ArchiveFile,
    ReadOnlyArchive,
    ArchiveFolder
};

// One entry with its name, its kind and the retention days, and whether the pass has to remove it.
// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct AgeCase
{
    const char *label;
    const char *name;
    EntryKind kind;
    int days;
    bool deleted;
};

void PrintTo(const AgeCase &value, std::ostream *out)
{
    *out << value.label;
}

class RetentionByAge : public ::testing::TestWithParam<AgeCase>
{
};

TEST_P(RetentionByAge, DeletesExactlyTheEntriesThatAreOldEnough)
{
    const AgeCase &c = GetParam();
    // Has to exist before the pass and outlive it, as the ages in the cases hold only for this
    // fixed time.
    FixedClock clock(kNow);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/backups");
    const QString subject = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
    makeTreeIn(folder, {kNewest, QStringLiteral("notes.txt")});
    switch (c.kind) {
    case ArchiveFile:
        makeTreeIn(folder, {QString::fromLatin1(c.name)});
        break;
    case ReadOnlyArchive:
        makeTreeIn(folder, {QString::fromLatin1(c.name)});
        // Takes away the owner's write permission. The case that uses it expects the archive to be
        // removed all the same once it is due.
        ASSERT_TRUE(QFile::setPermissions(subject, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        break;
    case ArchiveFolder:
        // A backup can also be a folder. This one has nested folders, an empty folder (the
        // trailing slash) and a hidden file, because a removal that skipped any of them could not
        // remove the folder itself.
        makeTreeIn(subject, {QStringLiteral("VarnServerDB.db"), QStringLiteral("projects/a/b.Varn"),
                             QStringLiteral("pgsql/"), QStringLiteral(".hidden")});
        break;
    }

    EXPECT_TRUE(runPass(folder, c.days));

    EXPECT_EQ(QFileInfo::exists(subject), !c.deleted);
    EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + kNewest));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/notes.txt")));
    if (!c.deleted && c.kind == ArchiveFolder) {
        // A young folder must keep its whole content, not just exist. The six are VarnServerDB.db,
        // projects/, projects/a/, projects/a/b.Varn, pgsql/ and .hidden, as folders count as
        // entries too.
        EXPECT_EQ(listTree(subject).size(), 6);
    }
}

// An entry goes when its age in calendar days is at least the retention days. 1 May is 20 days
// before 21 May and goes at 20; 2 May makes 19 and stays, whatever its hour. A backup from today
// has age 0, which is enough at -1. 10 June lies 20 days ahead, so its age is -20 and it stays; a
// difference without its sign would delete it. Names that do not parse have no age and stay even
// at 0 or -1.
INSTANTIATE_TEST_SUITE_P(
    Names, RetentionByAge,
    ::testing::Values(
        AgeCase{"TwentyDaysOld", "2024-05-01-23-00-00.bak", ArchiveFile, 20, true},
        AgeCase{"NineteenDaysOld", "2024-05-02-23-00-00.bak", ArchiveFile, 20, false},
        AgeCase{"TimeOfDayPlaysNoPart", "2024-05-02-00-00-00.bak", ArchiveFile, 20, false},
        AgeCase{"UpperCaseNameNeverParses", "X.BAK", ArchiveFile, 20, false},
        AgeCase{"UpperCaseSuffixKeepsItForTheParse", "2024-05-01-23-00-00.BAK", ArchiveFile, 20, false},
        AgeCase{"UnparsedNameStaysAtZeroDays", "X.BAK", ArchiveFile, 0, false},
        AgeCase{"SuffixTwiceIsNoBackupOfOurs", "2024-05-01-23-00-00.bak.bak", ArchiveFile, 0, false},
        AgeCase{"DateOnlyDoesNotParse", "2024-05-01.bak", ArchiveFile, 20, false},
        AgeCase{"DateOnlyStaysAtNegativeDays", "2024-05-01.bak", ArchiveFile, -1, false},
        AgeCase{"ImpossibleDateDoesNotParse", "2024-02-30-23-00-00.bak", ArchiveFile, 20, false},
        // Dated after today (the clock was set back): kept until the clock reaches its age.
        AgeCase{"FutureByTwentyDaysStays", "2024-06-10-23-00-00.bak", ArchiveFile, 20, false},
        AgeCase{"FutureByAYearStaysAtZeroDays", "2025-05-21-23-00-00.bak", ArchiveFolder, 0, false},
        AgeCase{"TodayAtNegativeDays", "2024-05-21-08-00-00.bak", ArchiveFile, -1, true},
        AgeCase{"ReadOnlyArchiveThatIsDue", "2024-05-01-23-00-00.bak", ReadOnlyArchive, 20, true},
        AgeCase{"FolderThatIsDue", "2024-04-01-23-00-00.bak", ArchiveFolder, 20, true},
        AgeCase{"FolderThatIsYoung", "2024-05-20-23-00-00.bak", ArchiveFolder, 20, false}),
    [](const ::testing::TestParamInfo<AgeCase> &info) { return std::string(info.param.label); });

TEST(Retention, LeavesHiddenAndUnmatchedEntriesAndAMissingFolderAlone)
{
    FixedClock clock(kNow);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/backups");
    const QStringList untouched{QStringLiteral(".2024-05-01-23-00-00.bak"),
                                QStringLiteral("2024-05-01-23-00-00.zip"),
                                QStringLiteral("2024-05-01-23-00-00.bak.tmp")};
    makeTreeIn(folder, untouched);

    EXPECT_TRUE(runPass(folder, 0));
    // Sorted by name, ".bak.tmp" comes before ".zip", hence the changed order of the indices.
    EXPECT_EQ(entryNames(folder), QStringList({untouched[0], untouched[2], untouched[1]}));

    // A missing folder is no failure: there is nothing to clean.
    EXPECT_TRUE(runPass(dir.path() + QStringLiteral("/missing"), 0));
    // QDir takes an empty path for the current directory, so an unset backup path must give an
    // empty list and not the entries of wherever the program runs.
    EXPECT_TRUE(VarnBackupFileCycleClean().getExpiredFiles(requestFor(QString(), 0)).isEmpty());
}

// At 0 days all four dated backups are due, the one from today included, yet that one is left out
// as the newest. The entries are created out of order and one is a folder, so the result shows
// that files and folders are sorted together by name.
TEST(Retention, ListsDueBackupsByName)
{
    FixedClock clock(kNow);
    QTemporaryDir dir;
    makeTreeIn(dir.path(), {"b.bak", "A.BAK", "2024-05-03-23-00-00.bak", "2024-05-01-23-00-00.bak/",
                            "2024-05-02-23-00-00.bak", "2024-05-21-11-00-00.bak"});

    QStringList names;
    for (const QFileInfo &entry : VarnBackupFileCycleClean().getExpiredFiles(requestFor(dir.path(), 0)))
        names << entry.fileName();
    // The newest stays; foreign names are never listed.
    EXPECT_EQ(names,
              QStringList({"2024-05-01-23-00-00.bak", "2024-05-02-23-00-00.bak", "2024-05-03-23-00-00.bak"}));
}

// The user's own entries in the backup folder that end in ".bak" but are no backup of this program:
// never touched, whatever the retention days; the real backups around them go by age, and every
// removal, of a file or a folder, is logged.
class ForeignEntries : public ::testing::TestWithParam<int>
{
};

TEST_P(ForeignEntries, AreNeverTouchedWhileBackupsGoByAge)
{
    const int days = GetParam();
    FixedClock clock(kNow);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/backups");
    // Each entry breaks the name pattern in its own way: no date, an upper-case suffix, a missing
    // time, an impossible day, a doubled suffix or a word in front. The folder old-projects.bak
    // also holds a properly named backup, which must stay because the pass does not search inside
    // foreign folders.
    const QStringList foreign{"notes.bak",
                              "old-projects.bak/",
                              "old-projects.bak/plan.txt",
                              "old-projects.bak/2024-01-01-00-00-00.bak",
                              "X.BAK",
                              "2024-05-01-23-00-00.BAK",
                              "2024-05-01.bak",
                              "2024-02-30-23-00-00.bak",
                              "2024-05-01-23-00-00.bak.bak",
                              "backup 2024-05-01-23-00-00.bak"};
    makeTreeIn(folder, foreign);
    makeTreeIn(folder, {"2024-04-01-23-00-00.bak/VarnServerDB.db", "2024-04-01-23-00-00.bak/ocr/p.txt",
                        "2024-05-01-23-00-00.bak", "2024-05-20-23-00-00.bak", "2024-05-21-11-00-00.bak"});
    // Has to be in place before the pass, since the removals are checked by the messages logged
    // during it.
    CapturedMessages messages;

    EXPECT_TRUE(runPass(folder, days));

    QStringList expected = foreign;
    expected << "2024-05-21-11-00-00.bak"; // the newest always stays
    // The backup of 20 May is one day old. It stays at 20 days and goes at 0 and -1; the two older
    // ones go in all three runs.
    if (days > 1)
        expected << "2024-05-20-23-00-00.bak";
    expected.sort();
    EXPECT_EQ(listTree(folder), expected);
    EXPECT_TRUE(messages.contains(QStringLiteral("remove folder:%1/2024-04-01-23-00-00.bak").arg(folder)));
    EXPECT_TRUE(messages.contains(QStringLiteral("remove file:%1/2024-05-01-23-00-00.bak").arg(folder)));
    for (const QString &message : messages.all())
        EXPECT_FALSE(message.contains("notes.bak") || message.contains("old-projects"))
            << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Days, ForeignEntries, ::testing::Values(20, 0, -1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // GoogleTest allows no minus sign in a test name, so -1 becomes
                             // "Minus1".
                             return info.param < 0 ? std::string("Minus") + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

// Both links bear dates far enough back, 50 and 49 days, and point to a folder and to a file. Only
// their being links can save them, and removing through the first would empty a folder outside the
// backup folder.
TEST(Retention, LeavesALinkNamedLikeABackupAndWhatItPointsTo)
{
    FixedClock clock(kNow);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/backups");
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    makeTreeIn(folder, {kNewest});
    makeTreeIn(elsewhere, {"keep.txt", "inner/keep.txt", "2024-05-01-23-00-00.bak"});
    ASSERT_TRUE(QFile::link(elsewhere, folder + QStringLiteral("/2024-04-01-23-00-00.bak")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/2024-05-01-23-00-00.bak"),
                            folder + QStringLiteral("/2024-04-02-23-00-00.bak")));
    // Changing permissions through a link acts on its target. Comparing them before and after
    // shows whether the pass had touched the file in preparation for a removal.
    const QFile::Permissions before =
        QFileInfo(elsewhere + QStringLiteral("/2024-05-01-23-00-00.bak")).permissions();

    EXPECT_TRUE(runPass(folder, 20));

    EXPECT_EQ(entryNames(folder),
              QStringList({"2024-04-01-23-00-00.bak", "2024-04-02-23-00-00.bak", kNewest}));
    EXPECT_EQ(listTree(elsewhere),
              QStringList({"2024-05-01-23-00-00.bak", "inner/", "inner/keep.txt", "keep.txt"}));
    EXPECT_EQ(QFileInfo(elsewhere + QStringLiteral("/2024-05-01-23-00-00.bak")).permissions(), before);
}

// A pass never leaves the folder without a backup: the backup just written stays whatever the retention
// days are, and when the pass is not told which that is, the newest by its name's date; everything else
// is judged by age. An entry under a later date (made by hand, or under a clock that was wrong) never
// takes the place of the backup just written.
struct NewestCase
{
    const char *label;
    int days;
    QStringList names;
    QStringList remaining;
    const char *justWritten = nullptr; // the backup the pass is told was just written
};

void PrintTo(const NewestCase &value, std::ostream *out)
{
    *out << value.label;
}

class NewestBackupStays : public ::testing::TestWithParam<NewestCase>
{
};

TEST_P(NewestBackupStays, WhateverTheRetentionDays)
{
    FixedClock clock(kNow);
    QTemporaryDir dir;
    makeTreeIn(dir.path(), GetParam().names);

    // The pass is told a full path, while the cases name only the entry. Without a name the path
    // stays empty, and the pass has to find the newest backup by itself.
    const QString justWritten =
        GetParam().justWritten ? dir.path() + QLatin1Char('/') + QString::fromLatin1(GetParam().justWritten)
                               : QString();

    EXPECT_TRUE(runPass(dir.path(), GetParam().days, justWritten));
    EXPECT_EQ(entryNames(dir.path()), GetParam().remaining);
}

// At -5 days three backups of today are all due, and the time of day decides that 11:59:58 stays.
// With ages of 81, 50 and 21 days at a limit of 20, all are due and the last one is kept. When the
// backup just written is named, it stays even at 50 days, while the one 81 days old goes and the
// one dated ahead stays for its date. If the named backup is not there, the newest by name is kept
// instead.
INSTANTIATE_TEST_SUITE_P(
    Folders, NewestBackupStays,
    ::testing::Values(
        NewestCase{"ZeroDaysKeepsTheOneJustMade",
                   0,
                   {"2024-05-01-23-00-00.bak", "2024-05-20-23-00-00.bak", "2024-05-21-11-59-58.bak"},
                   {"2024-05-21-11-59-58.bak"}},
        NewestCase{"NegativeDaysKeepsTheLaterOfOneDay",
                   -5,
                   {"2024-05-21-08-00-00.bak", "2024-05-21-11-59-58.bak", "2024-05-21-09-00-00.bak"},
                   {"2024-05-21-11-59-58.bak"}},
        NewestCase{"AllOldKeepsTheNewestOld",
                   20,
                   {"2024-03-01-23-00-00.bak", "2024-04-01-23-00-00.bak", "2024-04-30-23-00-00.bak"},
                   {"2024-04-30-23-00-00.bak"}},
        NewestCase{"ClockSetBackKeepsEveryBackupDatedAhead",
                   20,
                   {"2024-05-21-11-59-58.bak", "2024-06-20-23-00-00.bak", "2024-06-30-23-00-00.bak"},
                   {"2024-05-21-11-59-58.bak", "2024-06-20-23-00-00.bak", "2024-06-30-23-00-00.bak"}},
        NewestCase{"ForeignNamesAreNoBackupToKeep",
                   0,
                   {"2024-05-01-23-00-00.bak", "2024-05-02-23-00-00.bak", "2099-12-31.bak"},
                   {"2024-05-02-23-00-00.bak", "2099-12-31.bak"}},
        NewestCase{"JustWrittenBesideAFutureArchiveMadeByHand",
                   0,
                   {"2024-05-20-23-00-00.bak", "2024-05-21-11-59-58.bak", "2031-01-01-00-00-00.bak"},
                   {"2024-05-21-11-59-58.bak", "2031-01-01-00-00-00.bak"},
                   "2024-05-21-11-59-58.bak"},
        NewestCase{"JustWrittenBesideAFutureFolderBackup",
                   -1,
                   {"2024-05-21-11-59-58.bak/projects/a.Varn", "2031-01-01-00-00-00.bak/projects/a.Varn"},
                   {"2024-05-21-11-59-58.bak", "2031-01-01-00-00-00.bak"},
                   "2024-05-21-11-59-58.bak"},
        NewestCase{"JustWrittenNamedByAClockThatWasBehind",
                   20,
                   {"2024-03-01-23-00-00.bak", "2024-04-01-23-00-00.bak", "2024-06-30-23-00-00.bak"},
                   {"2024-04-01-23-00-00.bak", "2024-06-30-23-00-00.bak"},
                   "2024-04-01-23-00-00.bak"},
        NewestCase{"JustWrittenNotThereTheNewestNameStays",
                   0,
                   {"2024-05-20-23-00-00.bak", "2024-05-21-11-59-58.bak"},
                   {"2024-05-21-11-59-58.bak"},
                   "2024-05-21-12-00-00.bak"}),
    [](const ::testing::TestParamInfo<NewestCase> &info) { return std::string(info.param.label); });

// Three due archives in a sticky folder where the middle one belongs to another user: user nobody may
// remove its own archives there but not that one, as a locked file resists on Windows.
TEST(RetentionStops, AtTheFirstArchiveThatCannotBeRemoved)
{
    const char *fixtureVariable = "VARN_LOCKED_ARCHIVE_FOLDER";
    // Declared outside the block so that the folder lasts until the end of the test and is not
    // removed at the closing brace.
    std::unique_ptr<QTemporaryDir> owner;
    if (runningAsRoot()) {
        owner = std::make_unique<QTemporaryDir>();
        const QString folder = owner->path() + QStringLiteral("/backups");
        makeTreeIn(folder, {"2024-04-01-23-00-00.bak", "2024-04-02-23-00-00.bak", "2024-04-03-23-00-00.bak",
                            kNewest});
        // QTemporaryDir opens its folder to its owner alone, so another user could not even reach
        // the folder inside without this.
        ASSERT_EQ(chmod(QFile::encodeName(owner->path()).constData(), 0755), 0);
        // Everyone may write here, but with the sticky bit an entry can be removed only by its own
        // owner, the folder's owner or root.
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 01777), 0);
        // The archive of 2 April is left out and so stays with root: it is the one that the
        // unprivileged pass cannot remove.
        for (const char *name :
             {"2024-04-01-23-00-00.bak", "2024-04-03-23-00-00.bak", "2099-12-31-23-59-59.bak"})
            ASSERT_EQ(chown(QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name)).constData(),
                            65534, 65534),
                      0);
        qputenv(fixtureVariable, QFile::encodeName(folder));
    }
    RUN_AS_UNPRIVILEGED();
    // The path comes back through the environment, where only the part run as root puts it. If it
    // is empty, the archives with different owners do not exist and there is nothing to test.
    const QString folder = qEnvironmentVariable(fixtureVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "only root can give one archive to another user";

    FixedClock clock(kNow);
    CapturedMessages messages;
    EXPECT_FALSE(runPass(folder, 20));
    // All three archives are due, at 50, 49 and 48 days, and are taken in the order of their
    // names. The first goes, the second resists, and the pass ends there: the third stays although
    // this user could have removed it.
    EXPECT_EQ(entryNames(folder),
              QStringList({"2024-04-02-23-00-00.bak", "2024-04-03-23-00-00.bak", kNewest}));
    EXPECT_TRUE(messages.contains(QStringLiteral("remove file:%1/2024-04-01-23-00-00.bak").arg(folder)));
    // A removal is logged only when it succeeded, so the log names no archive that is still there.
    EXPECT_FALSE(messages.contains(QStringLiteral("remove file:%1/2024-04-02-23-00-00.bak").arg(folder)));
}

TEST(RetentionStops, AnArchiveThatCannotBeRemovedStaysReadable)
{
    RUN_AS_UNPRIVILEGED();
    if (runningAsRoot())
        GTEST_SKIP() << "root may remove entries of any folder";
    FixedClock clock(kNow);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/backups");
    const QString due = folder + QStringLiteral("/2024-04-01-23-00-00.bak");
    makeTreeIn(folder, {"2024-04-01-23-00-00.bak", kNewest});
    ASSERT_TRUE(QFile::setPermissions(due, QFileDevice::ReadOwner));
    // Removing an entry needs write permission on its folder, not on the file. The execute
    // permission stays, since without it the archive could not be reached for the checks below.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    EXPECT_FALSE(runPass(folder, 20));
    // A failed removal must not cost the archive its read permission or its content, or the user
    // would be left with a backup that cannot be restored.
    EXPECT_TRUE(QFileInfo(due).isReadable());
    QFile archive(due);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(archive.readAll(), QByteArray("data"));
    // Gives the folder its write permission back so that QTemporaryDir can clear it at the end.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A backup that the administrator's tool verifies or restores stays until the reading is over; the lock
// file of a reader that was killed does not keep it forever.
TEST(Retention, LeavesABackupThatIsBeingReadForTheNextPass)
{
    FixedClock clock(kNow);
    QTemporaryDir folder;
    const QString old = folder.path() + QStringLiteral("/2024-04-01-23-00-00.bak");
    const QString killedReaders = folder.path() + QStringLiteral("/2024-04-02-23-00-00.bak");
    for (const QString &path : {old, killedReaders, folder.path() + '/' + kNewest})
        ASSERT_TRUE(QDir().mkdir(path));
    // A reader that was killed: its process is gone, its lock file is not.
    QFile stale(killedReaders + QStringLiteral(".in-use-4194303"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray("4194303\nVarnBackupTool\n") + QSysInfo::machineHostName().toUtf8() + '\n');
    // Closing writes the content out, so that the pass reads a whole lock file.
    stale.close();
    CapturedMessages messages;

    {
        // Holds the backup in use until the end of the block; the second pass comes after that.
        const VarnBackupInUse reading(old);
        EXPECT_TRUE(VarnBackupInUse::isInUse(old));
        // A backup in use is skipped without counting as a failure. The pass returns true and goes
        // on to the next backup, unlike after a removal that fails, where it stops.
        EXPECT_TRUE(runPass(folder.path(), 20));
        EXPECT_TRUE(QFileInfo::exists(old));
        EXPECT_TRUE(messages.contains(
            QStringLiteral("remove %1: it is being verified or restored, left for the next pass").arg(old)));
        EXPECT_FALSE(QFileInfo::exists(killedReaders));
    }
    EXPECT_TRUE(runPass(folder.path(), 20));
    // With the reading over, the older backup goes as well. The list holds nothing but the newest,
    // so no lock file is left either, not even that of the killed reader.
    EXPECT_EQ(entryNames(folder.path()), QStringList{kNewest});
}

} // namespace
