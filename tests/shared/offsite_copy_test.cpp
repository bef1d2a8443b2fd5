// Off-site copies onto a folder target: real backups of a sample server copied by the round the program
// runs after each success, and what the round does with a target that already holds things.

#include "BackupWorkerFixture.h"
#include "FileIdentity.h"
#include "VarnDamageRecord.h"
#include "VarnOffsiteCopy.h"
#include "VarnOffsiteFolder.h"
#include "VarnOffsiteState.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const QString kFirst = QStringLiteral("2024-05-20-23-00-00");
const QString kSecond = QStringLiteral("2024-05-21-23-00-00");
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-05-22 08:00:00"), Qt::ISODate);

// The real folder target with a hand on its calls: the order of copies, and a verify that fails for one
// name as a target's damaged read-back would.
class WatchedFolder : public VarnOffsiteFolder
{
public:
    using VarnOffsiteFolder::VarnOffsiteFolder;
    bool copyIn(const QString &localBackup, const QString &unfinishedName, const QString &previousName,
                QString &error) override
    {
        copied << QFileInfo(localBackup).fileName();
        return VarnOffsiteFolder::copyIn(localBackup, unfinishedName, previousName, error);
    }
    bool verify(const QString &localBackup, const QString &name, QString &error) override
    {
        if (!failVerifyOf.isEmpty() && localBackup.endsWith(failVerifyOf)) {
            error = QStringLiteral("read back differs");
            return false;
        }
        return VarnOffsiteFolder::verify(localBackup, name, error);
    }
    QStringList copied;
    QString failVerifyOf;
};

class OffsiteCopy : public BackupWorker
{
protected:
    void SetUp() override { makeServer(); }

    QString target() const { return targetDir.path(); }
    QString onTarget(const QString &stamp, const QString &relative = QString()) const
    {
        return target() + QLatin1Char('/') + stamp + QStringLiteral(".bak") +
               (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }
    QStringList targetEntries() const
    {
        return QDir(target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    bool round(VarnOffsiteTarget &folder, int days = 20)
    {
        VarnOffsiteSettings settings;
        settings.path = target();
        settings.days = days;
        const std::atomic<bool> stop{false};
        failure.clear();
        return varnoffsitecopy::runRound(backupFolder(), settings, folder, kNow, stop, failure);
    }
    // Files of a and b differ somewhere (diff -r, which reads every byte).
    QString differences(const QString &a, const QString &b)
    {
        int exitCode = -1;
        const QString output = runProgram(QStringLiteral("diff"), {QStringLiteral("-r"), a, b}, &exitCode);
        return exitCode == 0 ? QString() : output + QStringLiteral(" (exit %1)").arg(exitCode);
    }

    QTemporaryDir targetDir;
    QString failure;
};

TEST_F(OffsiteCopy, TwoSuccessesGiveTwoWholeCopiesWhoseUnchangedFilesAreLinked)
{
    ASSERT_TRUE(runBackup(kFirst));
    WatchedFolder folder(target());
    ASSERT_TRUE(round(folder)) << failure.toStdString();
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/r.txt")), "changed report"));
    ASSERT_TRUE(runBackup(kSecond));
    ASSERT_TRUE(round(folder)) << failure.toStdString();

    EXPECT_EQ(targetEntries(), (QStringList{kFirst + ".bak", kSecond + ".bak"}));
    EXPECT_EQ(differences(backupPath(kFirst), onTarget(kFirst)), QString());
    EXPECT_EQ(differences(backupPath(kSecond), onTarget(kSecond)), QString());
    // Linked on the target to the first copy, never to the local backups on another volume's files.
    EXPECT_TRUE(sameFile(onTarget(kFirst, "ocr/scan/1.txt"), onTarget(kSecond, "ocr/scan/1.txt")));
    EXPECT_FALSE(sameFile(onTarget(kSecond, "ocr/scan/1.txt"), backupPath(kSecond) + "/ocr/scan/1.txt"));
    EXPECT_FALSE(sameFile(onTarget(kFirst, "report/r.txt"), onTarget(kSecond, "report/r.txt")));
    EXPECT_EQ(readBytes(onTarget(kSecond, "report/r.txt")), QByteArray("changed report"));

    const VarnOffsiteState state = varnoffsitestate::read(backupFolder());
    EXPECT_EQ(state.copies, (QStringList{kFirst + ".bak", kSecond + ".bak"}));
    EXPECT_EQ(state.lastReached, kNow);
    EXPECT_TRUE(state.lastFailure.isEmpty());
}

// The previous copy's file has the size, time and permissions of the new backup's, but the new backup
// holds other bytes (verify had found the earlier file damaged): only the manifests' hashes tell.
TEST_F(OffsiteCopy, AFileWhoseHashDiffersIsCopiedEvenWhenItsSizeAndTimeAgree)
{
    ASSERT_TRUE(runBackup(kFirst));
    VarnOffsiteFolder folder(target());
    ASSERT_TRUE(round(folder)) << failure.toStdString();
    const QString page = server.path(QStringLiteral("ocr/scan/1.txt"));
    const struct stat before = statOf(page);
    ASSERT_TRUE(writeBytes(page, "DATA"));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(page).constData(), times, 0), 0);
    QString error;
    ASSERT_TRUE(varndamagerecord::write(backupPath(kFirst), {QStringLiteral("ocr/scan/1.txt")}, error));
    ASSERT_TRUE(runBackup(kSecond));

    ASSERT_TRUE(round(folder)) << failure.toStdString();
    EXPECT_FALSE(sameFile(onTarget(kFirst, "ocr/scan/1.txt"), onTarget(kSecond, "ocr/scan/1.txt")));
    EXPECT_EQ(readBytes(onTarget(kSecond, "ocr/scan/1.txt")), QByteArray("DATA"));
    EXPECT_TRUE(sameFile(onTarget(kFirst, "report/r.txt"), onTarget(kSecond, "report/r.txt")));
}

TEST_F(OffsiteCopy, VerifyFindsACopyThatDiffersFromTheBackup)
{
    selectBackupType(QStringLiteral("1")); // an archive too
    ASSERT_TRUE(runBackup(kFirst));
    selectBackupType(QStringLiteral("2"));
    ASSERT_TRUE(runBackup(kSecond));
    VarnOffsiteFolder folder(target());
    ASSERT_TRUE(round(folder)) << failure.toStdString();
    QString error;
    ASSERT_TRUE(folder.verify(backupPath(kFirst), kFirst + ".bak", error)) << error.toStdString();
    ASSERT_TRUE(folder.verify(backupPath(kSecond), kSecond + ".bak", error)) << error.toStdString();

    struct Damage
    {
        const char *label;
        QString file;
        QByteArray bytes;
        QString backup;
    };
    // Same size each time: only the hashes can tell.
    const QByteArray archive = readBytes(onTarget(kFirst));
    QByteArray flipped = archive;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
    const QList<Damage> damages{
        {"a file of a folder copy", onTarget(kSecond, "report/r.txt"), "DATA", backupPath(kSecond)},
        {"an archive copy", onTarget(kFirst), flipped, backupPath(kFirst)},
    };
    for (const Damage &damage : damages) {
        const QByteArray kept = readBytes(damage.file);
        QFile::setPermissions(damage.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(damage.file);
        ASSERT_TRUE(writeBytes(damage.file, damage.bytes));
        EXPECT_FALSE(folder.verify(damage.backup, QFileInfo(damage.backup).fileName(), error))
            << damage.label;
        EXPECT_FALSE(error.isEmpty()) << damage.label;
        QFile::remove(damage.file);
        ASSERT_TRUE(writeBytes(damage.file, kept));
    }
}

// What a stopped copy left is removed, the missing backups go newest first, and retention takes only
// old copies under the names this program writes, never the newest one.
TEST_F(OffsiteCopy, ARoundCleansUpCopiesNewestFirstAndKeepsWhatIsNotOurs)
{
    const QString third = QStringLiteral("2024-05-22-07-00-00");
    for (const QString &stamp : {kFirst, kSecond, third})
        ASSERT_TRUE(runBackup(stamp));
    // Left on the target: a stopped copy, an old copy of ours, and a user's own entries.
    makeTreeIn(target(), {kSecond + ".bak.unfinished/ocr/half.txt", "2024-04-01-23-00-00.bak/report/r.txt",
                          "notes.bak", "2024-04-01.bak/x", "mine/"});
    WatchedFolder folder(target());
    ASSERT_TRUE(round(folder, 20)) << failure.toStdString();

    EXPECT_EQ(folder.copied, (QStringList{third + ".bak", kSecond + ".bak", kFirst + ".bak"}));
    EXPECT_EQ(targetEntries(), (QStringList{"2024-04-01.bak", kFirst + ".bak", kSecond + ".bak",
                                            third + ".bak", "mine", "notes.bak"}));

    // A retention of 0 days leaves only the newest copy of ours, and copies nothing older again.
    ASSERT_TRUE(round(folder, 0)) << failure.toStdString();
    EXPECT_EQ(targetEntries(), (QStringList{"2024-04-01.bak", third + ".bak", "mine", "notes.bak"}));
    folder.copied.clear();
    ASSERT_TRUE(round(folder, 0)) << failure.toStdString();
    EXPECT_EQ(folder.copied, QStringList());
}

// Beyond its days the target keeps the newest copy of each kept week and month, logs why each copy stays
// or goes, and copies no older backup of a week whose newest copy it already holds.
TEST_F(OffsiteCopy, KeptWeeksAndMonthsStayOnTheTargetAndEachVerdictIsLogged)
{
    // 2024-05-22 is a Wednesday of 2024-W21; 2024-05-11 and 2024-05-12 lie in 2024-W19.
    const QString olderOfItsWeek = QStringLiteral("2024-05-11-23-00-00");
    for (const QString &stamp : {olderOfItsWeek, kSecond})
        ASSERT_TRUE(runBackup(stamp));
    makeTreeIn(target(), {"2024-04-20-23-00-00.bak/ocr/a.txt", "2024-04-28-23-00-00.bak/ocr/a.txt",
                          "2024-05-10-23-00-00.bak/ocr/a.txt", "2024-05-12-23-00-00.bak/ocr/a.txt"});
    WatchedFolder folder(target());
    VarnOffsiteSettings settings;
    settings.path = target();
    settings.days = 7;
    settings.keepWeekly = 3;
    settings.keepMonthly = 2;
    const std::atomic<bool> stop{false};
    const qint64 mark = logMark();
    ASSERT_TRUE(varnoffsitecopy::runRound(backupFolder(), settings, folder, kNow, stop, failure))
        << failure.toStdString();

    EXPECT_EQ(folder.copied, QStringList{kSecond + ".bak"});
    EXPECT_EQ(targetEntries(),
              (QStringList{"2024-04-28-23-00-00.bak", "2024-05-12-23-00-00.bak", kSecond + ".bak"}));
    const QStringList log = logMessagesSince(mark);
    const QString on = QStringLiteral("INFO off-site retention: %2 on ") + target() + QStringLiteral(" %1");
    const QString goes = QStringLiteral(" old, not within 7 days and not the newest of a kept week or month");
    for (const QString &line : {on.arg("goes: 32 days" + goes, "2024-04-20-23-00-00.bak"),
                                on.arg("stays: the newest of 2024-04", "2024-04-28-23-00-00.bak"),
                                on.arg("goes: 12 days" + goes, "2024-05-10-23-00-00.bak"),
                                on.arg("stays: the newest of week 2024-W19", "2024-05-12-23-00-00.bak"),
                                on.arg("stays: within 7 days", kSecond + ".bak")})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.join('\n').toStdString();
}

TEST_F(OffsiteCopy, ACopyThatFailsItsCheckNeverGetsABackupsNameAndRetentionWaits)
{
    ASSERT_TRUE(runBackup(kFirst));
    ASSERT_TRUE(runBackup(kSecond));
    makeTreeIn(target(), {QStringLiteral("2024-01-01-23-00-00.bak/report/r.txt")});
    WatchedFolder folder(target());
    folder.failVerifyOf = kFirst + ".bak";

    EXPECT_FALSE(round(folder));
    EXPECT_TRUE(failure.contains(kFirst)) << failure.toStdString();
    EXPECT_EQ(targetEntries(), (QStringList{"2024-01-01-23-00-00.bak", kSecond + ".bak"}));
    const VarnOffsiteState state = varnoffsitestate::read(backupFolder());
    EXPECT_EQ(state.lastFailure, failure);
    EXPECT_TRUE(state.copies.contains(kSecond + ".bak"));

    folder.failVerifyOf.clear();
    ASSERT_TRUE(round(folder)) << failure.toStdString();
    EXPECT_EQ(targetEntries(), (QStringList{kFirst + ".bak", kSecond + ".bak"})) << "after a whole round";
    EXPECT_TRUE(varnoffsitestate::read(backupFolder()).lastFailure.isEmpty());
}

TEST_F(OffsiteCopy, AnUnreachableTargetKeepsWhatWasKnownAndSaysWhy)
{
    ASSERT_TRUE(runBackup(kFirst));
    VarnOffsiteFolder folder(target());
    ASSERT_TRUE(round(folder)) << failure.toStdString();
    ASSERT_TRUE(targetDir.remove());

    EXPECT_FALSE(round(folder));
    EXPECT_TRUE(failure.contains(QStringLiteral("not there"))) << failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target())) << "a missing target folder is never created";
    const VarnOffsiteState state = varnoffsitestate::read(backupFolder());
    EXPECT_EQ(state.copies, QStringList{kFirst + ".bak"});
    EXPECT_EQ(state.lastFailure, failure);
}

TEST(OffsiteTarget, RemotesAreToldFromFolders)
{
    const struct
    {
        const char *path;
        bool remote;
    } cases[] = {
        {"/mnt/nas", false},
        {"D:\\Backup", false},
        {"D:/Backup", false},
        {"\\\\server\\share\\f", false},
        {"C:", false},
        {"relative/folder", false},
        {"/mnt/a:b", false},
        {"", false},
        {"s3:bucket/x", true},
        {"my-sftp:backups", true},
        {"nas.box:", true},
        {":s3:bucket", true},
        {"my remote:path", true},
        {"-flag:x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isRcloneRemote(QString::fromLatin1(c.path)), c.remote) << c.path;
}

TEST(OffsiteLag, DaysSinceTheNewestBackupOnTheTargetWhileANewerOneIsMissing)
{
    const auto backup = [](const char *stamp) {
        VarnBackupEntry entry;
        entry.name = QString::fromLatin1(stamp) + QStringLiteral(".bak");
        entry.stamp =
            QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
        return entry;
    };
    const QList<VarnBackupEntry> good{backup("2024-05-21-23-00-00"), backup("2024-05-20-23-00-00"),
                                      backup("2024-05-18-23-00-00")};
    const struct
    {
        const char *label;
        QStringList onTarget;
        const char *now;
        int lag;
    } cases[] = {
        {"newest there", {"2024-05-21-23-00-00.bak"}, "2024-05-25T00:00:00", 0},
        {"newest missing", {"2024-05-18-23-00-00.bak"}, "2024-05-21-23:30:00", 3},
        {"just under a day", {"2024-05-20-23-00-00.bak"}, "2024-05-21T22:59:59", 0},
        {"newest of several there counts",
         {"2024-05-20-23-00-00.bak", "2024-05-18-23-00-00.bak"},
         "2024-05-22T23:00:00",
         2},
        {"nothing there: the oldest", {}, "2024-05-22T00:00:00", 3},
    };
    for (const auto &c : cases) {
        const QDateTime now =
            QDateTime::fromString(QString::fromLatin1(c.now).replace(10, 1, 'T'), Qt::ISODate);
        EXPECT_EQ(varnoffsitestate::lagDays(good, c.onTarget, now), c.lag) << c.label;
    }
    EXPECT_EQ(varnoffsitestate::lagDays({}, {}, QDateTime::currentDateTime()), 0);
}

} // namespace
