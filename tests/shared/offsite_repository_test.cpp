// The off-site copy as a restic repository, on a local folder and on real servers through rclone (sshd for
// SFTP, s3rver for S3): each good backup becomes one proven snapshot, a week of days grows the repository
// by little more than what changed, retention forgets what the local rule lets go, nothing on the target
// can be read without the password, plain copies made beside it are left alone, a kill in any step leaves
// a repository the next round uses, a proof fails on a damaged pack or another file list, a full target
// stops a round that the next one follows, and a password file that is missing, wrong or readable by
// others stops the round before anything is written.

#include "BackupWorkerFixture.h"
#include "PrivateMounts.h"
#include "S3rverServer.h"
#include "SshdServer.h"
#include "VarnOffsiteCopy.h"
#include "VarnOffsiteFolder.h"
#include "VarnOffsiteRclone.h"
#include "VarnOffsiteRepository.h"
#include "VarnOffsiteState.h"

#include <QDirIterator>
#include <QProcess>

#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

namespace {

// A text only one file of the server holds: found on the target, it was stored in the clear.
const QByteArray kMarker = "the-marker-text-of-report-r-txt-0451";

QString stampOfDay(int day)
{
    return QStringLiteral("2024-05-%1-23-00-00").arg(day, 2, 10, QLatin1Char('0'));
}

QString nameOfDay(int day)
{
    return stampOfDay(day) + QStringLiteral(".bak");
}

QDateTime morningAfter(int day)
{
    return QDateTime(QDate(2024, 5, day + 1), QTime(1, 0));
}

// Every file below folder: their bytes together, and whether one holds text.
qint64 storedBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

bool anyFileHolds(const QString &folder, const QByteArray &text)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        if (readBytes(files.next()).contains(text))
            return true;
    }
    return false;
}

struct TargetKind
{
    const char *name;
    // Null: a folder target on this machine.
    std::function<std::unique_ptr<RcloneTestServer>()> make;
};

void PrintTo(const TargetKind &kind, std::ostream *out)
{
    *out << kind.name;
}

class RepositoryFixture : public BackupWorker
{
protected:
    void startTarget(const TargetKind &kind)
    {
        if (kind.make) {
            remoteServer = kind.make();
            const QString reason = remoteServer->unavailableReason();
            if (!reason.isEmpty())
                GTEST_SKIP() << reason.toStdString();
            QString error;
            ASSERT_TRUE(remoteServer->start(&error)) << error.toStdString();
            qputenv("RCLONE_CONFIG", QFile::encodeName(remoteServer->rcloneConfig()));
            qunsetenv("AWS_CA_BUNDLE"); // a CA bundle of this environment that rclone's S3 client cannot load
            settings.path = remoteServer->remote();
            // Our rclone from a folder whose name has a space, as under "C:\Program Files".
            const QString programFolder = server.root() + QStringLiteral("/rclone program");
            ASSERT_TRUE(QDir().mkpath(programFolder));
            settings.rclone = programFolder + QStringLiteral("/rclone");
            ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/rclone"), settings.rclone));
        } else {
            settings.path = server.root() + QStringLiteral("/nas/varn");
            ASSERT_TRUE(QDir().mkpath(settings.path));
            settings.repository = true;
        }
        // restic's cache and the password file live with the test.
        qputenv("RESTIC_CACHE_DIR", QFile::encodeName(server.root() + QStringLiteral("/restic-cache")));
        settings.passwordFile = server.root() + QStringLiteral("/offsite-password");
        ASSERT_TRUE(writeBytes(settings.passwordFile, "a long password of the test's own\n"));
        ASSERT_TRUE(
            QFile::setPermissions(settings.passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        settings.days = 3;
        settings.checkDays = 4;
        makeServer();
        ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/r.txt")), kMarker));
    }

    // Where the target's bytes lie on this machine.
    QString storage() const
    {
        if (!remoteServer)
            return settings.path;
        return QFileInfo(remoteServer->storedFile(QStringLiteral("x"))).absolutePath();
    }

    bool round(const QDateTime &now, QString *failure = nullptr)
    {
        QString error;
        std::unique_ptr<VarnOffsiteTarget> target = makeOffsiteTarget(settings, stop, error);
        EXPECT_TRUE(target) << error.toStdString();
        if (!target)
            return false;
        const bool done = varnoffsitecopy::runRound(backupFolder(), settings, *target, now, *stop, error);
        if (failure)
            *failure = error;
        return done;
    }

    QStringList snapshotNames()
    {
        VarnOffsiteRepository repository(settings, stop);
        QStringList names;
        QString error;
        EXPECT_TRUE(repository.list(names, error)) << error.toStdString();
        names.sort();
        return names;
    }

    VarnOffsiteSettings settings;
    std::unique_ptr<RcloneTestServer> remoteServer;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

class Repository : public RepositoryFixture, public ::testing::WithParamInterface<TargetKind>
{
};

TEST_P(Repository, AWeekOfBackupsBecomesProvenSnapshotsThatGrowByWhatChanged)
{
    startTarget(GetParam());
    if (IsSkipped())
        return;
    // A plain copy an earlier version made on the target stays where it is.
    ASSERT_TRUE(runBackup(stampOfDay(10)));
    {
        std::unique_ptr<VarnOffsiteTarget> plain;
        if (remoteServer)
            plain = std::make_unique<VarnOffsiteRclone>(settings, stop);
        else
            plain = std::make_unique<VarnOffsiteFolder>(settings.path);
        QString error;
        ASSERT_TRUE(
            plain->copyIn(backupPath(stampOfDay(10)), QStringLiteral("x.unfinished"), QString(), error))
            << error.toStdString();
        ASSERT_TRUE(plain->rename(QStringLiteral("x.unfinished"), nameOfDay(10), error))
            << error.toStdString();
    }
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/big.bin")), randomBytes(8 * 1024 * 1024)));

    const qint64 mark = logMark();
    qint64 firstGrowth = 0;
    qint64 before = storedBytes(storage());
    for (int day = 11; day <= 17; ++day) {
        SCOPED_TRACE(day);
        // A small file changes each day; on day 14 the backup is an archive.
        ASSERT_TRUE(writeBytes(server.path(QStringLiteral("projects/readme.txt")),
                               QByteArray("changed on day ") + QByteArray::number(day)));
        selectBackupType(day == 14 ? QStringLiteral("1") : QStringLiteral("2"));
        ASSERT_TRUE(runBackup(stampOfDay(day)));
        QString failure;
        ASSERT_TRUE(round(morningAfter(day), &failure)) << failure.toStdString();

        const qint64 after = storedBytes(storage());
        if (day == 11)
            firstGrowth = after - before;
        else if (day != 14) // the first archive: its entries are new bytes
            EXPECT_LT(after - before, firstGrowth / 4) << "an unchanged big file was stored again";
        before = after;
        // Only proven snapshots count; each good backup is on the target.
        const VarnOffsiteState state = varnoffsitestate::read(backupFolder());
        EXPECT_TRUE(state.copies.contains(nameOfDay(day)));
        EXPECT_EQ(varnoffsitestate::lagDays(varnoffsitestate::goodBackups(backupFolder()), state.copies,
                                            morningAfter(day)),
                  0);
    }
    // The local rule with 3 days on the morning of the 18th: those of the 15th and before were forgotten.
    EXPECT_EQ(snapshotNames(), (QStringList{nameOfDay(16), nameOfDay(17)}));
    EXPECT_GT(firstGrowth, 8 * 1024 * 1024);
    EXPECT_TRUE(varnoffsitestate::read(backupFolder()).lastPruned.isValid())
        << "the repository was never pruned";
    // Each proof reads the next part of the packs: all four parts in turn (the 10th's backup went too).
    QStringList parts;
    for (const QString &line : logMessagesSince(mark)) {
        const int at = line.indexOf(QStringLiteral("--read-data-subset="));
        if (line.contains(QStringLiteral("restic --repo")) && at >= 0)
            parts << line.mid(at).section(QLatin1Char(' '), 0, 0).section(QLatin1Char('='), 1);
    }
    EXPECT_EQ(parts, (QStringList{"1/4", "2/4", "3/4", "4/4", "1/4", "2/4", "3/4", "4/4"}));

    // What the target holds can be read only with the password; the plain copy is there as it was.
    ASSERT_TRUE(anyFileHolds(storage() + QLatin1Char('/') + nameOfDay(10), kMarker))
        << "the plain copy is gone or the marker is not the server's";
    EXPECT_FALSE(anyFileHolds(storage() + QStringLiteral("/restic-repository"), kMarker))
        << "a server's file is readable on the target without the password";
    const QString logged = logMessagesSince(mark).join(QLatin1Char('\n'));
    EXPECT_TRUE(logged.contains(QStringLiteral("plain copies beside the repository")));
    EXPECT_FALSE(logged.contains(QStringLiteral("a long password"))) << "the password reached the log";
    if (remoteServer)
        EXPECT_FALSE(logged.toUtf8().contains(remoteServer->secret())) << "a credential reached the log";
}

// A remote without a password file gets nothing: the round stops before restic runs.
TEST_P(Repository, NoPasswordFileSendsNothing)
{
    startTarget(GetParam());
    if (IsSkipped())
        return;
    settings.passwordFile.clear();
    ASSERT_TRUE(runBackup(stampOfDay(11)));
    QString failure;
    EXPECT_FALSE(round(morningAfter(11), &failure));
    EXPECT_TRUE(failure.contains(QStringLiteral("BackUpParameters/offsitepasswordfile")))
        << failure.toStdString();
    EXPECT_EQ(storedBytes(storage()), 0);
    EXPECT_EQ(varnoffsitestate::read(backupFolder()).lastFailure, failure);
}

INSTANTIATE_TEST_SUITE_P(Targets, Repository,
                         ::testing::Values(TargetKind{"Folder", nullptr},
                                           TargetKind{"Sftp", [] { return std::make_unique<SshdServer>(); }},
                                           TargetKind{"S3", [] { return std::make_unique<S3rverServer>(); }}),
                         [](const ::testing::TestParamInfo<TargetKind> &info) { return info.param.name; });

class RepositoryOnAFolder : public RepositoryFixture
{
protected:
    void SetUp() override { startTarget(TargetKind{"Folder", nullptr}); }
};

// A password file that others may read, that belongs to someone else, that is not there or that holds
// another password stops the round with what to do, and nothing is written over the repository.
TEST_F(RepositoryOnAFolder, ABadPasswordFileStopsTheRoundBeforeAnythingIsWritten)
{
    ASSERT_TRUE(runBackup(stampOfDay(11)));
    ASSERT_TRUE(round(morningAfter(11)));
    const QString keys = settings.path + QStringLiteral("/restic-repository/keys");
    const QStringList keysBefore = QDir(keys).entryList(QDir::Files);
    ASSERT_EQ(keysBefore.size(), 1);
    ASSERT_TRUE(runBackup(stampOfDay(12)));

    const QString other = server.root() + QStringLiteral("/other-password");
    const struct
    {
        const char *label;
        QByteArray content;
        QFileDevice::Permissions permissions;
        const char *owner; // chown to this account first; null: ours
        QString expected;
    } cases[] = {
        {"readable by all", "a long password of the test's own\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
         nullptr, QStringLiteral("may be read by others (mode 0644): chmod 600 ") + other},
        {"readable by the group", "a long password of the test's own\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup, nullptr,
         QStringLiteral("(mode 0640): chmod 600 ")},
        {"another account's", "a long password of the test's own\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner, "nobody", QStringLiteral("belongs to nobody")},
        {"another password", "not the repository's password\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner, nullptr,
         QStringLiteral("does not open the repository")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(other);
        ASSERT_TRUE(writeBytes(other, c.content));
        ASSERT_TRUE(QFile::setPermissions(other, c.permissions));
        if (c.owner) {
            if (::geteuid() != 0) {
                ADD_FAILURE() << "giving a file to another account needs root";
                continue;
            }
            QProcess chown;
            chown.start(QStringLiteral("chown"), {QString::fromLatin1(c.owner), other});
            ASSERT_TRUE(chown.waitForFinished() && chown.exitCode() == 0);
        }
        settings.passwordFile = other;
        QString failure;
        EXPECT_FALSE(round(morningAfter(12), &failure));
        EXPECT_TRUE(failure.contains(c.expected)) << failure.toStdString();
        EXPECT_EQ(QDir(keys).entryList(QDir::Files), keysBefore);
        EXPECT_FALSE(varnoffsitestate::read(backupFolder()).copies.contains(nameOfDay(12)));
    }
}

// A kill in the snapshot's upload, in its check, in the retention's forget and in the prune: the next
// round finds a repository it uses (the dead run's lock goes) and brings every good backup there.
TEST_F(RepositoryOnAFolder, AKillInAnyStepLeavesARepositoryTheNextRoundUses)
{
    settings.days = 1;
    settings.checkDays = 1; // every check reads every pack: long enough to be killed in
    const struct
    {
        const char *step; // in the logged restic command line
        int day;
    } kills[] = {{" backup ", 11}, {" check ", 12}, {" forget ", 13}, {" prune ", 14}};
    for (const auto &kill : kills) {
        SCOPED_TRACE(kill.step);
        // Much new data each day, so that the upload, the check and the prune take a while.
        ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/big.bin")), randomBytes(96 * 1024 * 1024)));
        ASSERT_TRUE(runBackup(stampOfDay(kill.day)));
        if (QString(kill.step) == QStringLiteral(" prune ")) {
            VarnOffsiteState state = varnoffsitestate::read(backupFolder());
            state.lastPruned = QDateTime(); // prune is due
            QString error;
            ASSERT_TRUE(varnoffsitestate::write(backupFolder(), state, error));
        }
        const qint64 mark = logMark();
        std::atomic<bool> watching{true};
        std::thread killer([&] {
            while (watching) {
                for (const QString &line : logMessagesSince(mark)) {
                    if (line.contains(QStringLiteral("restic --repo")) &&
                        line.contains(QLatin1String(kill.step))) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(150));
                        stop->store(true);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        QString failure;
        round(morningAfter(kill.day), &failure);
        watching = false;
        killer.join();
        EXPECT_TRUE(stop->load()) << "the step was never reached";
        stop->store(false);

        ASSERT_TRUE(round(morningAfter(kill.day), &failure)) << failure.toStdString();
        const VarnOffsiteState state = varnoffsitestate::read(backupFolder());
        EXPECT_TRUE(state.copies.contains(nameOfDay(kill.day)));
        EXPECT_EQ(snapshotNames().last(), nameOfDay(kill.day));
        EXPECT_FALSE(snapshotNames().join(' ').contains(QStringLiteral("unfinished")));
    }
    // The repository is whole after all of it.
    QProcess check;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    check.setProcessEnvironment(environment);
    check.start(QStringLiteral("restic"),
                {QStringLiteral("--repo"), settings.path + QStringLiteral("/restic-repository"),
                 QStringLiteral("--password-file"), settings.passwordFile, QStringLiteral("check"),
                 QStringLiteral("--read-data")});
    ASSERT_TRUE(check.waitForFinished(300000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
}

// The proof holds a snapshot to the backup it was made of: a snapshot held to another backup names the
// files that differ, and a pack damaged on the target fails restic's check. Neither gets a backup's name.
TEST_F(RepositoryOnAFolder, AProofFailsOnAnotherFileListAndOnADamagedPack)
{
    settings.checkDays = 1; // every pack is read back
    ASSERT_TRUE(runBackup(stampOfDay(11)));
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/r.txt")), kMarker + " and more"));
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/new.txt")), "new"));
    ASSERT_TRUE(runBackup(stampOfDay(12)));
    VarnOffsiteRepository repository(settings, stop);
    VarnOffsiteState state;
    QString error;
    ASSERT_TRUE(repository.open(state, morningAfter(12), error)) << error.toStdString();
    const QString unfinished = nameOfDay(11) + QStringLiteral(".unfinished");
    ASSERT_TRUE(repository.copyIn(backupPath(stampOfDay(11)), unfinished, QString(), error))
        << error.toStdString();
    ASSERT_TRUE(repository.verify(backupPath(stampOfDay(11)), unfinished, error)) << error.toStdString();

    EXPECT_FALSE(repository.verify(backupPath(stampOfDay(12)), unfinished, error));
    EXPECT_TRUE(error.contains(QStringLiteral("differs: ")) &&
                error.contains(QStringLiteral("report/r.txt (")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("missing: report/new.txt"))) << error.toStdString();

    // One byte of the biggest pack flipped behind restic's back.
    QString biggest;
    QDirIterator packs(settings.path + QStringLiteral("/restic-repository/data"), QDir::Files,
                       QDirIterator::Subdirectories);
    while (packs.hasNext()) {
        const QString pack = packs.next();
        if (biggest.isEmpty() || QFileInfo(pack).size() > QFileInfo(biggest).size())
            biggest = pack;
    }
    ASSERT_FALSE(biggest.isEmpty());
    QByteArray bytes = readBytes(biggest);
    bytes[bytes.size() / 2] = static_cast<char>(bytes.at(bytes.size() / 2) ^ 0x20);
    QFile::setPermissions(biggest, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(writeBytes(biggest, bytes));
    EXPECT_FALSE(repository.verify(backupPath(stampOfDay(11)), unfinished, error));
    EXPECT_TRUE(error.contains(QStringLiteral("restic check"))) << error.toStdString();
    QStringList names;
    ASSERT_TRUE(repository.list(names, error)) << error.toStdString();
    EXPECT_EQ(names, QStringList{unfinished});
}

// A target that fills up stops the round with the system's reason and leaves no snapshot under the
// backup's name; once there is room the next round uses the same repository.
TEST_F(RepositoryOnAFolder, AFullTargetStopsTheRoundAndTheNextOneGoesOn)
{
    RUN_WITH_PRIVATE_MOUNTS();
    settings.days = 30;
    SmallVolume volume(settings.path, QStringLiteral("12m"));
    ASSERT_TRUE(volume.isMounted());
    ASSERT_TRUE(runBackup(stampOfDay(11)));
    ASSERT_TRUE(round(morningAfter(11)));
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/big.bin")), randomBytes(16 * 1024 * 1024)));
    ASSERT_TRUE(runBackup(stampOfDay(12)));
    QString failure;
    EXPECT_FALSE(round(morningAfter(12), &failure));
    EXPECT_TRUE(failure.contains(QStringLiteral("no space left on device"), Qt::CaseInsensitive))
        << failure.toStdString();
    EXPECT_EQ(snapshotNames(), QStringList{nameOfDay(11)});
    EXPECT_FALSE(varnoffsitestate::read(backupFolder()).copies.contains(nameOfDay(12)));

    // The big backup goes locally; the next day's fits.
    ASSERT_TRUE(QDir(backupPath(stampOfDay(12))).removeRecursively());
    ASSERT_TRUE(QFile::remove(server.path(QStringLiteral("report/big.bin"))));
    ASSERT_TRUE(runBackup(stampOfDay(13)));
    ASSERT_TRUE(round(morningAfter(13), &failure)) << failure.toStdString();
    EXPECT_EQ(snapshotNames(), (QStringList{nameOfDay(11), nameOfDay(13)}));
}

} // namespace
