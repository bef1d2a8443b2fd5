// The real program copying its backups to an off-site folder on another file system (a small tmpfs in a
// mount namespace of the test's own), with its clock set by libfaketime and the web service reported by
// the fake systemd: copies that share unchanged files, a copy killed half-way, a full target, and a
// target that is away for days.

#include "FileIdentity.h"
#include "PrivateMounts.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "ToolUnderTest.h"
#include "VarnOffsiteState.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <sys/stat.h>

namespace {

constexpr int kBackupWaitMs = 120000;

// A sample server backing up at 23:00 into a folder beside it, with an off-site folder on a tmpfs of the
// given size: the target is a folder below the mount point, as docs/offsite.md asks, so that a volume that is
// not mounted leaves no target folder to fill.
class OffsiteServer
{
public:
    explicit OffsiteServer(const QString &volumeSize, const QString &offsiteDays = QString())
    {
        QString error;
        if (fillSampleServer(server, &error).projectGuids.isEmpty())
            ADD_FAILURE() << error.toStdString();
        QDir().mkpath(server.path(QStringLiteral("Log")));
        QDir().mkpath(mountPoint());
        volume = std::make_unique<SmallVolume>(mountPoint(), volumeSize);
        QDir().mkpath(target());
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("23:00")},
                            {QStringLiteral("BackUpParameters/offsitepath"), target()},
                            {QStringLiteral("BackUpParameters/offsitedays"), offsiteDays}});
    }
    bool isReady() const { return volume && volume->isMounted() && QFileInfo(target()).isDir(); }

    QString mountPoint() const { return server.root() + QStringLiteral("/nas"); }
    QString target() const { return mountPoint() + QStringLiteral("/varn"); }
    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QStringList targetEntries() const
    {
        return QDir(target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString log() const { return programLog(server); }

    // Runs the program from moment until the log holds text the given number of times, then kills it.
    void runUntil(const QString &moment, const QString &text, int times, const QString &program = QString(),
                  const QStringList &arguments = QStringList())
    {
        ProgramOptions options;
        options.fakeStart = moment;
        options.systemBusAddress = bus.address();
        options.program = program;
        options.arguments = arguments;
        // Unchanged files must look unchanged: libfaketime would shift every file time it reports.
        options.extra.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
        RunningProgram running(server, options);
        ASSERT_TRUE(running.start());
        EXPECT_TRUE(waitUntil([&] { return log().count(text) >= times; }, kBackupWaitMs))
            << "waiting for " << times << " x '" << text.toStdString() << "'\n"
            << log().toStdString();
    }

    ToolRun tool(const QStringList &arguments, const QString &moment)
    {
        QProcessEnvironment bus;
        bus.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), this->bus.address());
        return runToolAt(server, arguments, moment, bus);
    }

    TempServer server;
    ServiceBus bus;
    std::unique_ptr<SmallVolume> volume;
};

const QString kCopied = QStringLiteral("verified and complete");
const QString kUpToDate = QStringLiteral("is up to date");

// What an independent reader says of two trees: empty when every file has the same bytes.
QString differences(const QString &a, const QString &b)
{
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("--no-dereference"), a, b});
    diff.waitForFinished(60000);
    return diff.exitCode() == 0 ? QString() : QString::fromUtf8(diff.readAllStandardOutput());
}

bool prerequisites(QString &why)
{
    if (fakeTimeLibrary().isEmpty())
        why = QStringLiteral("libfaketime is not installed");
    return why.isEmpty();
}

TEST(OffsiteProgram, TwoSuccessesGiveTwoCopiesThatShareTheirUnchangedFiles)
{
    QString why;
    if (!prerequisites(why))
        GTEST_SKIP() << why.toStdString();
    RUN_WITH_PRIVATE_MOUNTS();
    OffsiteServer sample(QStringLiteral("64m"));
    ASSERT_TRUE(sample.isReady() && sample.bus.isReady()) << sample.bus.errorText().toStdString();
    // The last success is days back: one backup after the start, then the planned one at 23:00.
    sample.server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");

    sample.runUntil(QStringLiteral("2024-05-21 22:59:45"), kUpToDate, 2);

    const QStringList local = backupsIn(sample.backupFolder());
    ASSERT_EQ(local.size(), 2) << local.join(' ').toStdString();
    EXPECT_EQ(sample.targetEntries(), local);
    for (const QString &name : local)
        EXPECT_EQ(differences(sample.backupFolder() + '/' + name, sample.target() + '/' + name), QString())
            << name.toStdString();
    // The project files did not change between the two: on the target they are one file with two names.
    const QString first = sample.target() + '/' + local.at(0);
    const QString second = sample.target() + '/' + local.at(1);
    int linked = 0;
    for (const QString &file : listTree(second)) {
        if (file.endsWith('/') || !file.startsWith(QStringLiteral("projects/")))
            continue;
        EXPECT_EQ(statOf(second + '/' + file).st_ino, statOf(first + '/' + file).st_ino)
            << file.toStdString();
        EXPECT_EQ(statOf(second + '/' + file).st_nlink, 2u) << file.toStdString();
        ++linked;
    }
    EXPECT_GT(linked, 0);
    EXPECT_NE(statOf(second + "/VarnServerDB.db").st_ino, statOf(first + "/VarnServerDB.db").st_ino);

    const ToolRun list = sample.tool({QStringLiteral("list")}, QStringLiteral("2024-05-21 23:05:00"));
    EXPECT_EQ(list.out.count(QStringLiteral("  off-site")), 2) << list.out.toStdString();
    const ToolRun json =
        sample.tool({QStringLiteral("list"), QStringLiteral("--json")}, "2024-05-21 23:05:00");
    const QJsonArray listed = QJsonDocument::fromJson(json.out.toUtf8()).object().value("backups").toArray();
    ASSERT_EQ(listed.size(), 2) << json.out.toStdString();
    for (const QJsonValue &backup : listed)
        EXPECT_EQ(backup.toObject().value("offsite"), QJsonValue(true)) << json.out.toStdString();
    const ToolRun status = sample.tool({QStringLiteral("status")}, QStringLiteral("2024-05-21 23:05:00"));
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("0 day(s) behind"))) << status.out.toStdString();
}

// Kills every strace and program (not the bus or other helpers) whose environment names a path below
// root, and waits until each is gone; when it goes out of scope, however the test left its block.
struct LeftoverKiller
{
    QByteArray root;
    ~LeftoverKiller()
    {
        static const QStringList kNames = {QStringLiteral("strace"), QStringLiteral("VarnServerAutoB")};
        QList<int> found;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const int pid = entry.toInt(&isPid);
            if (!isPid || pid == ::getpid() ||
                !kNames.contains(readTextFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed()))
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(root) &&
                ::kill(pid, SIGKILL) == 0)
                found << pid;
        }
        for (const int pid : found)
            waitUntil(
                [pid] {
                    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) ||
                           readTextFile(QStringLiteral("/proc/%1/stat").arg(pid))
                               .contains(QStringLiteral(") Z "));
                },
                5000);
    }
};

// The copy is held up in its final flush and the program is killed there. strace delays every syncfs of
// the program, and the only one is the copy's: the local backup is an archive, which is flushed on its
// own. (strace counts a call per thread: "the second syncfs" after a folder backup's own would hold up
// the copy only when both ran on the same thread.)
TEST(OffsiteProgram, ACopyKilledHalfWayLeavesNoBackupOnTheTargetAndTheNextSuccessFinishesIt)
{
    QString why;
    if (!prerequisites(why))
        GTEST_SKIP() << why.toStdString();
    RUN_WITH_PRIVATE_MOUNTS();
    OffsiteServer sample(QStringLiteral("64m"));
    ASSERT_TRUE(sample.isReady() && sample.bus.isReady());
    sample.server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"), QStringLiteral("1")}});
    {
        ProgramOptions options;
        options.fakeStart = QStringLiteral("2024-05-21 22:59:55");
        options.systemBusAddress = sample.bus.address();
        options.extra.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
        options.program = QStringLiteral("strace");
        options.arguments = QStringList{QStringLiteral("-f"),
                                        QStringLiteral("-qq"),
                                        QStringLiteral("-o"),
                                        QStringLiteral("/dev/null"),
                                        QStringLiteral("-e"),
                                        QStringLiteral("trace=syncfs"),
                                        QStringLiteral("-e"),
                                        QStringLiteral("inject=syncfs:delay_enter=60000000"),
                                        QStringLiteral(VARN_PROGRAM_PATH)};
        // On a busy machine a strace and its program were seen outliving the test: every process
        // started for this server goes when the block is left, whoever its parent is by then.
        const LeftoverKiller leftovers{QFile::encodeName(sample.server.root())};
        RunningProgram running(sample.server, options);
        ASSERT_TRUE(running.start());
        ASSERT_TRUE(waitUntil(
            [&] {
                return sample.targetEntries().size() == 1 &&
                       sample.targetEntries().first().endsWith(QStringLiteral(".unfinished"));
            },
            kBackupWaitMs))
            << sample.targetEntries().join(' ').toStdString() << sample.log().toStdString();
        ASSERT_EQ(backupsIn(sample.backupFolder()).size(), 1);
        // The program first (strace's children), so that it never gets past the held-up flush.
        const QString children = readTextFile(QStringLiteral("/proc/%1/task/%1/children").arg(running.pid()));
        for (const QString &child : children.split(' ', Qt::SkipEmptyParts))
            ::kill(child.toInt(), SIGKILL);
        running.kill();
    }
    // Nothing on the target looks like a backup.
    for (const QString &name : sample.targetEntries())
        EXPECT_TRUE(name.endsWith(QStringLiteral(".unfinished"))) << name.toStdString();
    const ToolRun list = sample.tool({QStringLiteral("list")}, QStringLiteral("2024-05-21 23:05:00"));
    EXPECT_TRUE(list.out.contains(QStringLiteral("0 complete copies"))) << list.out.toStdString();

    // The next day's success copies both, and the leftover is gone.
    sample.runUntil(QStringLiteral("2024-05-22 22:59:55"), kUpToDate, 1);
    const QStringList local = backupsIn(sample.backupFolder());
    EXPECT_EQ(local.size(), 2);
    EXPECT_EQ(sample.targetEntries(), local);
    for (const QString &name : local)
        EXPECT_EQ(differences(sample.backupFolder() + '/' + name, sample.target() + '/' + name), QString());
    EXPECT_TRUE(sample.log().contains(QStringLiteral("removed the unfinished")))
        << sample.log().toStdString();
}

TEST(OffsiteProgram, AFullTargetLeavesTheLocalBackupGoodAndStatusWarns)
{
    QString why;
    if (!prerequisites(why))
        GTEST_SKIP() << why.toStdString();
    RUN_WITH_PRIVATE_MOUNTS();
    OffsiteServer sample(QStringLiteral("256k"));
    ASSERT_TRUE(sample.isReady() && sample.bus.isReady());
    sample.server.writeFile(QStringLiteral("ocr/big.bin"), QByteArray(2 << 20, 'x'));

    sample.runUntil(QStringLiteral("2024-05-21 22:59:55"), QStringLiteral("stopped:"), 1);

    const QStringList local = backupsIn(sample.backupFolder());
    ASSERT_EQ(local.size(), 1);
    EXPECT_EQ(readTextFile(sample.backupFolder() + '/' + local.first() + "/ocr/big.bin").size(), 2 << 20);
    EXPECT_TRUE(sample.log().contains(QStringLiteral("No space left on device")))
        << sample.log().toStdString();
    EXPECT_TRUE(sample.log().contains(QStringLiteral("backupResult:1")));
    EXPECT_TRUE(sample.targetEntries().isEmpty()) << sample.targetEntries().join(' ').toStdString();

    const ToolRun status = sample.tool({QStringLiteral("status")}, QStringLiteral("2024-05-21 23:05:00"));
    EXPECT_EQ(status.exitCode, 1) << status.out.toStdString();
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("BACKUP WARNING"))) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("No space left on device"))) << status.out.toStdString();
}

// Day 0 is copied; the target is away on days 1 to 3 (its folder is gone, as when the share is not
// mounted); on day 4 it is back. Copies are kept 4 days on the target.
TEST(OffsiteProgram, ATargetAwayForThreeDaysCatchesUpNewestFirstWithOneBoxADay)
{
    QString why;
    if (!prerequisites(why))
        GTEST_SKIP() << why.toStdString();
    RUN_WITH_PRIVATE_MOUNTS();
    OffsiteServer sample(QStringLiteral("64m"), QStringLiteral("4"));
    ASSERT_TRUE(sample.isReady() && sample.bus.isReady());
    sample.server.writeFile(QStringLiteral("backupInfo.log"), "");
    makeTreeIn(sample.target(), {QStringLiteral("notes.txt"), QStringLiteral("2024-05-01.bak/mine.txt")});
    const QString away = sample.mountPoint() + QStringLiteral("/varn.away");

    const QStringList days{QStringLiteral("2024-05-20"), QStringLiteral("2024-05-21"),
                           QStringLiteral("2024-05-22"), QStringLiteral("2024-05-23"),
                           QStringLiteral("2024-05-24")};
    QList<int> lags;
    for (int day = 0; day < days.size(); ++day) {
        if (day == 1) {
            ASSERT_TRUE(QDir().rename(sample.target(), away));
        }
        if (day == 4) {
            ASSERT_TRUE(QDir().rename(away, sample.target()));
        }
        // The last line of the day's round: up to date, or the box's line.
        const bool reached = day == 0 || day == 4;
        sample.runUntil(days.at(day) + QStringLiteral(" 22:59:55"),
                        reached ? kUpToDate : QStringLiteral("days behind"), reached ? day / 4 + 1 : day);
        lags << offsiteLagDays(
            sample.backupFolder(), sample.target(),
            QDateTime::fromString(days.at(day) + QStringLiteral("T23:01:00"), Qt::ISODate));
        if (day == 3) {
            const ToolRun status = sample.tool({QStringLiteral("status")}, days.at(day) + " 23:01:00");
            EXPECT_EQ(status.exitCode, 1) << status.out.toStdString();
            EXPECT_TRUE(status.out.contains(QStringLiteral("3 day(s) behind"))) << status.out.toStdString();
        }
    }
    EXPECT_EQ(lags, (QList<int>{0, 1, 2, 3, 0}));

    const QString log = sample.log();
    for (int behind = 1; behind <= 3; ++behind)
        EXPECT_EQ(log.count(QStringLiteral("The off-site copy is %1 days behind").arg(behind)), 1)
            << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("The off-site copy is")), 3);
    // Day 4 copied itself first, then the missing ones newest first.
    QStringList order;
    const QRegularExpression begins(QStringLiteral("off-site copy of (\\S+) to \\S+ begins"));
    for (auto match = begins.globalMatch(log); match.hasNext();)
        order << match.next().captured(1).left(10);
    EXPECT_EQ(order, (QStringList{days.at(0), days.at(4), days.at(3), days.at(2), days.at(1)}));
    // Retention: the copy four days old went, the user's own entries stayed.
    QStringList expected{QStringLiteral("2024-05-01.bak")};
    for (const QString &name : backupsIn(sample.backupFolder())) {
        if (!name.startsWith(days.at(0)))
            expected << name;
    }
    expected << QStringLiteral("notes.txt");
    EXPECT_EQ(sample.targetEntries(), expected);
}

} // namespace
