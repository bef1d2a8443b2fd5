// Off-site copies to rclone remotes on real servers of this machine (sshd for SFTP, s3rver for S3): a
// backup arrives under an unfinished name and shows its own name only when whole and proven, a copy
// changed on the target fails the proof naming the file, a copy stopped midway never shows a backup's
// name and the next try finishes it, and a target that is away fails with rclone's reason.

#include "BackupWorkerFixture.h"
#include "S3rverServer.h"
#include "SshdServer.h"
#include "VarnOffsiteRclone.h"

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// The stamps ascend in time and have a fixed width, so the names made from them sort in the order
// kFirst, kSecond, kArchive. The expected lists below, compared with a sorted listing, depend on
// that.
const QString kFirst = QStringLiteral("2024-05-20-23-00-00");
const QString kSecond = QStringLiteral("2024-05-21-23-00-00");
const QString kArchive = QStringLiteral("2024-05-22-23-00-00");

QString finalName(const QString &stamp)
{
    return stamp + QStringLiteral(".bak");
}

// Extends the whole final name, so "2024-05-20-23-00-00.bak" is a prefix of the unfinished name.
// The checks on a listing still tell them apart, because QStringList::contains compares whole
// entries.
QString unfinishedName(const QString &stamp)
{
    return stamp + QStringLiteral(".bak.unfinished");
}

struct ServerKind
{
    const char *name;
    // A factory and not a server: SetUp calls it, so each test starts with a server of its own.
    std::function<std::unique_ptr<RcloneTestServer>()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ServerKind. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const ServerKind &kind, std::ostream *out)
{
    *out << kind.name;
}

class RcloneTarget : public BackupWorker, public ::testing::WithParamInterface<ServerKind>
{
protected:
    // A skip or a fatal failure here returns at once, and GoogleTest then doesn't run the test's
    // body. The environment is set before any target exists, since rclone runs as a child process
    // and inherits it.
    void SetUp() override
    {
        remoteServer = GetParam().make();
        const QString reason = remoteServer->unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QString error;
        ASSERT_TRUE(remoteServer->start(&error)) << error.toStdString();
        qputenv("RCLONE_CONFIG", QFile::encodeName(remoteServer->rcloneConfig()));
        qunsetenv("AWS_CA_BUNDLE"); // a CA bundle of this environment that rclone's S3 client cannot load
        makeServer();
    }

    // Each target made here shares the fixture's stop flag, so a test that sets it must reset it
    // before using another target.
    std::unique_ptr<VarnOffsiteRclone> target(const QString &bwlimit = QString())
    {
        VarnOffsiteSettings settings;
        settings.path = remoteServer->remote();
        settings.bwlimit = bwlimit;
        return std::make_unique<VarnOffsiteRclone>(settings, stop);
    }

    // Uses EXPECT because ASSERT needs a void function; after a failed listing the caller goes on
    // with whatever names came back. The names are sorted so that no test relies on the order in
    // which a remote lists them.
    QStringList listed(VarnOffsiteTarget &offsite)
    {
        QStringList names;
        QString error;
        EXPECT_TRUE(offsite.list(names, error)) << error.toStdString();
        names.sort();
        return names;
    }

    // copyIn under the unfinished name, verify, rename to the final name, verify again.
    void copyWhole(VarnOffsiteTarget &offsite, const QString &stamp, const QString &previous = QString())
    {
        QString error;
        ASSERT_TRUE(offsite.copyIn(backupPath(stamp), unfinishedName(stamp), previous, error))
            << error.toStdString();
        // Checked between the copy and the rename, the one moment when a name shown too early
        // could be seen.
        ASSERT_FALSE(listed(offsite).contains(finalName(stamp)));
        ASSERT_TRUE(offsite.verify(backupPath(stamp), unfinishedName(stamp), error)) << error.toStdString();
        ASSERT_TRUE(offsite.rename(unfinishedName(stamp), finalName(stamp), error)) << error.toStdString();
        // The second proof covers the rename itself, which on an object store means copying each
        // object and deleting the old one.
        ASSERT_TRUE(offsite.verify(backupPath(stamp), finalName(stamp), error)) << error.toStdString();
    }

    // A folder backup and an archive backup of the sample server.
    void makeBackups()
    {
        // The folder backup must come first: the selected type stays in force for the runs that
        // follow.
        ASSERT_TRUE(runBackup(kFirst));
        selectBackupType(QStringLiteral("1"));
        ASSERT_TRUE(runBackup(kArchive));
    }

    std::unique_ptr<RcloneTestServer> remoteServer;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

TEST_P(RcloneTarget, BackupsArriveUnderTheirOwnNamesOnlyWhenWholeAndProven)
{
    ASSERT_TRUE(runBackup(kFirst));
    // The second folder backup: one file rewritten, one added, the rest unchanged (copied server-side
    // from the first copy where the remote can).
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("projects/readme.txt")), "a longer text than before"));
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("ocr/scan/2.txt")), randomBytes(300000)));
    ASSERT_TRUE(runBackup(kSecond));
    selectBackupType(QStringLiteral("1"));
    ASSERT_TRUE(runBackup(kArchive));
    // Taken after the backups, so the log searched at the end covers just the off-site work.
    const qint64 mark = logMark();
    auto offsite = target();
    EXPECT_EQ(offsite->describe(), remoteServer->remote());
    EXPECT_EQ(listed(*offsite), QStringList());

    QString error;
    // The steps of copyWhole are written out for the first copy, so that the listing can be
    // compared after each one: the unfinished name alone, then the final name alone.
    ASSERT_TRUE(offsite->copyIn(backupPath(kFirst), unfinishedName(kFirst), QString(), error))
        << error.toStdString();
    EXPECT_EQ(listed(*offsite), QStringList{unfinishedName(kFirst)});
    ASSERT_TRUE(offsite->verify(backupPath(kFirst), unfinishedName(kFirst), error)) << error.toStdString();
    ASSERT_TRUE(offsite->rename(unfinishedName(kFirst), finalName(kFirst), error)) << error.toStdString();
    EXPECT_EQ(listed(*offsite), QStringList{finalName(kFirst)});
    // The previous copy is passed by its final name, the name it has on the target by now.
    copyWhole(*offsite, kSecond, finalName(kFirst));
    copyWhole(*offsite, kArchive);
    EXPECT_EQ(listed(*offsite), (QStringList{finalName(kFirst), finalName(kSecond), finalName(kArchive)}));

    // The server holds the very bytes, the hidden manifest included.
    for (const QString &entry : {finalName(kSecond) + QStringLiteral("/ocr/scan/2.txt"),
                                 finalName(kSecond) + QStringLiteral("/.varn-manifest"),
                                 finalName(kFirst) + QStringLiteral("/projects/readme.txt")}) {
        const QString local = backupFolder() + QLatin1Char('/') + entry;
        // Reads the server's own storage, not a download through rclone, so an error that rclone
        // made both ways would still show.
        EXPECT_EQ(readBytes(remoteServer->storedFile(entry)), readBytes(local)) << entry.toStdString();
    }
    EXPECT_EQ(readBytes(remoteServer->storedFile(finalName(kArchive))), readBytes(backupPath(kArchive)));

    for (const QString &stamp : {kFirst, kSecond, kArchive})
        ASSERT_TRUE(offsite->remove(finalName(stamp), error)) << error.toStdString();
    EXPECT_EQ(listed(*offsite), QStringList());

    const QString logged = logMessagesSince(mark).join(QLatin1Char('\n'));
    // Shows that the searched part of the log does hold rclone's command lines; otherwise finding
    // no credential in it would prove nothing.
    EXPECT_TRUE(logged.contains(QStringLiteral("rclone sync"))) << "rclone's runs are logged";
    ASSERT_FALSE(remoteServer->secret().isEmpty());
    EXPECT_FALSE(logged.contains(QString::fromLatin1(remoteServer->secret())))
        << "a credential reached the log";
}

TEST_P(RcloneTarget, ACopyChangedOnTheTargetFailsTheProofNamingTheFile)
{
    makeBackups();
    auto offsite = target();
    copyWhole(*offsite, kFirst);
    copyWhole(*offsite, kArchive);

    struct Damage
    {
        QString entry;    // below the remote
        bool removed;     // else one byte flipped
        QString expected; // in the error
    };
    const QString folder = finalName(kFirst);
    // The damages add up, as none is repaired. When readme.txt is removed, r.txt still differs, so
    // verify has to report the missing file too and not only the first difference. The archive is
    // a copy of its own.
    const Damage damages[] = {
        {folder + QStringLiteral("/report/r.txt"), false, QStringLiteral("differs: report/r.txt")},
        {folder + QStringLiteral("/projects/readme.txt"), true,
         QStringLiteral("missing: projects/readme.txt")},
        {finalName(kArchive), false, QStringLiteral("differs: ") + finalName(kArchive)},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.entry.toStdString());
        const QString stored = remoteServer->storedFile(damage.entry);
        if (damage.removed) {
            ASSERT_TRUE(QFile::remove(stored));
        } else {
            QByteArray bytes = readBytes(stored);
            ASSERT_FALSE(bytes.isEmpty());
            // Flips one bit of the middle byte, for example 'a' (0x61) to 'A' (0x41). The size
            // stays the same, so a proof that compared only names and sizes would miss it.
            bytes[bytes.size() / 2] = static_cast<char>(bytes.at(bytes.size() / 2) ^ 0x20);
            ASSERT_TRUE(writeBytes(stored, bytes));
        }
        // The file was changed behind the server's back, so the server object is told before the
        // proof reads it again.
        remoteServer->storedFileChanged(damage.entry);
        const QString local = damage.entry.startsWith(folder) ? backupPath(kFirst) : backupPath(kArchive);
        QString error;
        // The part before the first slash is the name of the copy:
        // "2024-05-20-23-00-00.bak/report/r.txt" gives "2024-05-20-23-00-00.bak". The archive's
        // entry has no slash and is passed whole.
        EXPECT_FALSE(offsite->verify(local, damage.entry.section(QLatin1Char('/'), 0, 0), error));
        EXPECT_TRUE(error.contains(damage.expected)) << error.toStdString();
    }
}

TEST_P(RcloneTarget, AStoppedCopyNeverShowsTheBackupsNameAndTheNextTryFinishesIt)
{
    // At the limit of 100 KiB/s these 3 MiB take about 30 seconds. The stop after 2.5 seconds
    // therefore falls within the copy, and the bound of 20 seconds below fails if the copy runs to
    // its end.
    ASSERT_TRUE(writeBytes(server.path(QStringLiteral("report/big.bin")), randomBytes(3 * 1024 * 1024)));
    ASSERT_TRUE(runBackup(kFirst));
    auto slow = target(QStringLiteral("100k"));

    // Starts as true, so the check below passes only if copyIn itself returned false.
    bool copied = true;
    QString error;
    QElapsedTimer timer;
    timer.start();
    std::thread copy(
        [&] { copied = slow->copyIn(backupPath(kFirst), unfinishedName(kFirst), QString(), error); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop->store(true);
    // The thread writes copied and error by reference; they may be read only after the join.
    copy.join();
    EXPECT_FALSE(copied);
    EXPECT_LT(timer.elapsed(), 20000) << "the stop waited for the copy";
    EXPECT_TRUE(error.contains(QStringLiteral("stopped"))) << error.toStdString();

    // The flag is shared with the new target, which would otherwise start out stopped.
    stop->store(false);
    auto offsite = target();
    EXPECT_FALSE(listed(*offsite).contains(finalName(kFirst)));
    // What the stopped copy left behind must not pass as whole. copyWhole then works on the same
    // unfinished name, and the last listing shows that nothing is left under it.
    EXPECT_FALSE(offsite->verify(backupPath(kFirst), unfinishedName(kFirst), error));
    copyWhole(*offsite, kFirst);
    EXPECT_EQ(listed(*offsite), QStringList{finalName(kFirst)});
}

TEST_P(RcloneTarget, ATargetThatIsAwayFailsWithRclonesReason)
{
    makeBackups();
    // Stopped after SetUp, so rclone's configuration still names the server but nothing answers
    // there.
    remoteServer->stop();
    auto offsite = target();
    QStringList names;
    QString error;
    EXPECT_FALSE(offsite->list(names, error));
    EXPECT_TRUE(error.contains(QStringLiteral("connection refused"))) << error.toStdString();
    // Cleared so that the next check can't pass on the message left by list.
    error.clear();
    EXPECT_FALSE(offsite->copyIn(backupPath(kArchive), unfinishedName(kArchive), QString(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("connection refused"))) << error.toStdString();
}

// The configured program is the one run, with the bandwidth limit and without prompts, and rclone is left
// to find its own configuration.
TEST(RcloneProgram, TheConfiguredProgramRunsWithTheLimitAndNoConfigurationNamed)
{
    QTemporaryDir folder;
    const QString program = folder.path() + QStringLiteral("/fake-rclone");
    const QString arguments = folder.path() + QStringLiteral("/arguments");
    ASSERT_TRUE(writeBytes(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(arguments) +
                                        "'\nprintf 'a.bak/\\nb.bak\\n'\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    VarnOffsiteSettings settings;
    settings.path = QStringLiteral("offsite:backups");
    settings.rclone = program;
    settings.bwlimit = QStringLiteral("4M");
    VarnOffsiteRclone offsite(settings, std::make_shared<std::atomic<bool>>(false));

    QStringList names;
    QString error;
    ASSERT_TRUE(offsite.list(names, error)) << error.toStdString();
    // The slash that marks a folder in the listing is cut off, so folder and archive backups come
    // back under plain names.
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.bak"), QStringLiteral("b.bak")}));
    const QStringList passed =
        QString::fromUtf8(readBytes(arguments)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(passed.mid(0, 2), (QStringList{QStringLiteral("lsf"), settings.path}));
    // Takes the flag and the argument right after it, so the value must follow its flag directly.
    EXPECT_EQ(passed.mid(passed.indexOf(QStringLiteral("--bwlimit")), 2),
              (QStringList{QStringLiteral("--bwlimit"), QStringLiteral("4M")}));
    EXPECT_TRUE(passed.contains(QStringLiteral("--ask-password=false")));
    EXPECT_FALSE(passed.contains(QStringLiteral("--config")));
    // With no program configured the bare name is left, to be looked up on the PATH.
    EXPECT_EQ(VarnOffsiteRclone::rcloneProgram(QString()), QStringLiteral("rclone"))
        << "none beside the tests";
}

// Runs each TEST_P above once per server. The name becomes the end of the test's name, as in
// "Servers/RcloneTarget.ATargetThatIsAwayFailsWithRclonesReason/Sftp", so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, RcloneTarget,
                         ::testing::Values(ServerKind{"Sftp", [] { return std::make_unique<SshdServer>(); }},
                                           ServerKind{"S3", [] { return std::make_unique<S3rverServer>(); }}),
                         [](const ::testing::TestParamInfo<ServerKind> &info) { return info.param.name; });

} // namespace
