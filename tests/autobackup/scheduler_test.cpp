// The scheduler's decisions with a hand-set clock, its disk check on real folders, its attempts against
// the fake systemd on a private bus, and the handling of a worker's outcome.

#include "../shared/EngineTestSupport.h"
#include "CapturedMessages.h"
#include "FakeSystemd.h"
#include "FixedClock.h"
#include "PrivateBus.h"
#include "PrivateMounts.h"
#include "TempServer.h"
#include "Unprivileged.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupInfo.h"
#include "VarnBackupRoute.h"
#include "VarnBackupTaskManagerThread.h"
#include "VarnFileUtils.h"
#include "WaitUntil.h"
#include "ZephZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include <time.h>

using varncommonutils::BKState;

class SchedulerProbe
{
public:
    explicit SchedulerProbe(VarnBackupTaskManagerThread &scheduler) : scheduler(scheduler) {}

    bool hasRecentBackup() { return scheduler.hasRecentBackup(); }
    bool isBackupTime() { return scheduler.isBackupTime(); }
    BKState checkDiskInfo() { return checkDisk().state; }
    VarnOutcome checkDisk()
    {
        return VarnBackupRoute::checkDiskInfo(scheduler.takeAttempt(QDateTime::currentDateTime()));
    }
    bool backup() { return scheduler.backup(); }
    VarnBackupAttempt takeAttempt(const QDateTime &now) { return scheduler.takeAttempt(now); }
    void backupResult(bool result) { route().backupResult(result); }
    void databaseUnproven(const QString &reason) { route().databaseUnproven(reason); }
    void backupFinished() { route().backupFinished(); }
    // An attempt under way, begun now with the plan of the record.
    void setRunning(bool running)
    {
        if (running)
            route().runningAttempt = scheduler.takeAttempt(QDateTime::currentDateTime());
        route().attemptRunning = running;
    }
    void setRunningSince(const QDateTime &moment) { scheduler.runningSince = moment; }
    void warnIfOverdue(const QDateTime &now) { scheduler.warnIfOverdue(now); }
    bool running() const { return scheduler.attemptRoute->attemptRunning; }
    QPointer<VarnBackupAndRestore> worker()
    {
        QMutexLocker lock(&route().workerLock);
        return route().worker;
    }
    QList<QThread *> cleaningThreads()
    {
        return route().findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly);
    }

private:
    VarnBackupRoute &route() { return *scheduler.attemptRoute; }

    VarnBackupTaskManagerThread &scheduler;
};

namespace {

const QDate kToday(2024, 5, 21);

// A test server with the backup plan of the record: 23:00, 20 days, a backup folder beside the server.
class Scheduler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.install();
        backupFolder = server.root() + QStringLiteral("/backups");
        record()->setBackupTime(QStringLiteral("23:00"));
        record()->setBackupPath(backupFolder);
        record()->setBackupDays(20);
    }
    static VarnBackupInfo *record() { return VarnBackupInfo::getInstance(); }
    void writeRecord(const char *content)
    {
        if (content)
            server.writeFile(QStringLiteral("backupInfo.log"), content);
    }
    QByteArray recordFile() const
    {
        QFile file(server.path(QStringLiteral("backupInfo.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempServer server;
    QString backupFolder;
};

// The web service as systemd reports it, on a bus of the test's own that this process uses.
class WebService
{
public:
    explicit WebService(const char *state) : systemd(bus.address()), use(bus.address())
    {
        systemd.setUnitState(QStringLiteral("VarnTomcat.service"), QString::fromLatin1(state));
    }
    bool start()
    {
        EXPECT_TRUE(bus.isRunning()) << bus.errorText().toStdString();
        const bool started = bus.isRunning() && systemd.start();
        EXPECT_TRUE(started) << systemd.errorText().toStdString();
        return started;
    }

private:
    PrivateBus bus;
    FakeSystemd systemd;
    UseSystemBus use;
};

BKState stateAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<BKState>();
}

// ---- after start ----

struct AfterStartCase
{
    const char *label;
    const char *record; // content of backupInfo.log; nullptr: no file
    bool recent;
};

void PrintTo(const AfterStartCase &value, std::ostream *out)
{
    *out << value.label;
}

class AfterStart : public Scheduler, public ::testing::WithParamInterface<AfterStartCase>
{
};

TEST_P(AfterStart, BacksUpOnlyWhenTheLastSuccessIsTwoOrMoreDaysAway)
{
    FixedClock clock(QDateTime(kToday, QTime(0, 0, 5)));
    writeRecord(GetParam().record);
    VarnBackupTaskManagerThread scheduler;
    EXPECT_EQ(SchedulerProbe(scheduler).hasRecentBackup(), GetParam().recent);
}

INSTANTIATE_TEST_SUITE_P(
    Records, AfterStart,
    ::testing::Values(AfterStartCase{"NoRecordWaitsForThePlannedMinute", nullptr, true},
                      AfterStartCase{"EmptyRecord", "", true},
                      AfterStartCase{"Today", "2024-05-19-23-00-00\n2024-05-21-00-00-01\n", true},
                      AfterStartCase{"YesterdayLateCountsByDate", "2024-05-20-23-59-59\n", true},
                      AfterStartCase{"TwoDaysAgo", "2024-05-21-00-00-01\n2024-05-19-23-59-59\n", false},
                      AfterStartCase{"OneDayInTheFuture", "2024-05-22-23-00-00\n", true},
                      AfterStartCase{"TwoDaysInTheFuture", "2024-05-23-00-00-00\n", false},
                      AfterStartCase{"WindowsLineEnds", "2024-05-10-23-00-00\r\n", false},
                      AfterStartCase{"BlankLastLineReadsAsRecent", "2024-05-01-23-00-00\n\n", true}),
    [](const ::testing::TestParamInfo<AfterStartCase> &info) { return std::string(info.param.label); });

// ---- planned minute ----

struct PlannedCase
{
    const char *label;
    QTime now;
    const char *plannedTime;
    const char *record;
    bool workerRunning;
    bool due;
};

void PrintTo(const PlannedCase &value, std::ostream *out)
{
    *out << value.label;
}

class PlannedMinute : public Scheduler, public ::testing::WithParamInterface<PlannedCase>
{
};

TEST_P(PlannedMinute, IsDueOnlyInThePlannedMinuteOnceAndNotWhileAWorkerRuns)
{
    const PlannedCase &c = GetParam();
    FixedClock clock(QDateTime(kToday, c.now));
    record()->setBackupTime(QString::fromLatin1(c.plannedTime));
    writeRecord(c.record);
    VarnBackupTaskManagerThread scheduler;
    SchedulerProbe probe(scheduler);
    probe.setRunning(c.workerRunning);
    EXPECT_EQ(probe.isBackupTime(), c.due);
}

// The local time zone for one test: a zone whose clocks jump.
class LocalZone
{
public:
    explicit LocalZone(const char *zone) : previous(qgetenv("TZ")), wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (wasSet)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray previous;
    bool wasSet;
};

struct JumpCase
{
    const char *label;
    QDate day;
    QTime now;
    const char *plannedTime;
    const char *record;
    bool due;
};

void PrintTo(const JumpCase &value, std::ostream *out)
{
    *out << value.label;
}

class ClockJump : public Scheduler, public ::testing::WithParamInterface<JumpCase>
{
};

// In Berlin the clocks go from 02:00 to 03:00 on 2024-03-31 and from 03:00 back to 02:00 on 2024-10-27.
TEST_P(ClockJump, APlannedMinuteThatDoesNotExistRunsAtTheFirstMinuteAfterIt)
{
    const JumpCase &c = GetParam();
    LocalZone berlin("Europe/Berlin");
    const QDateTime now(c.day, c.now);
    ASSERT_TRUE(now.isValid());
    FixedClock clock(now);
    record()->setBackupTime(QString::fromLatin1(c.plannedTime));
    writeRecord(c.record);
    VarnBackupTaskManagerThread scheduler;
    EXPECT_EQ(SchedulerProbe(scheduler).isBackupTime(), c.due);
}

const QDate kSpring(2024, 3, 31);
const QDate kAutumn(2024, 10, 27);

INSTANTIATE_TEST_SUITE_P(
    Berlin, ClockJump,
    ::testing::Values(
        JumpCase{"InTheGapRunsAtThree", kSpring, QTime(3, 0, 10), "02:30", nullptr, true},
        JumpCase{"GapStartRunsAtThree", kSpring, QTime(3, 0, 59), "02:00", nullptr, true},
        JumpCase{"NotAMinuteLater", kSpring, QTime(3, 1, 0), "02:30", nullptr, false},
        JumpCase{"BeforeTheGapAsPlanned", kSpring, QTime(1, 59, 30), "01:59", nullptr, true},
        JumpCase{"AfterTheGapAsPlanned", kSpring, QTime(3, 30, 0), "03:30", nullptr, true},
        JumpCase{"DoneInTheJumpMinute", kSpring, QTime(3, 0, 40), "02:30", "2024-03-31-03-00-20\n", false},
        JumpCase{"OtherDaysAsPlanned", QDate(2024, 4, 1), QTime(2, 30, 0), "02:30", nullptr, true},
        JumpCase{"RepeatedHourOnceOnly", kAutumn, QTime(2, 30, 30), "02:30", "2024-10-27-02-30-10\n", false}),
    [](const ::testing::TestParamInfo<JumpCase> &info) { return std::string(info.param.label); });

// A failing attempt is made once per planned minute, not once per poll: every poll of the minute finds it
// done. The next day's planned minute tries again.
TEST_F(Scheduler, AFailedAttemptIsNotRepeatedInTheSameMinute)
{
    WebService service("active");
    ASSERT_TRUE(service.start());
    record()->setBackupPath(server.root() + QStringLiteral("/missing/backups"));
    VarnBackupTaskManagerThread scheduler;
    QSignalSpy outcomes(&scheduler, &VarnBackupTaskManagerThread::backupFinishedSignal);
    SchedulerProbe probe(scheduler);

    for (const QDate day : {kToday, kToday.addDays(1)}) {
        for (int second = 0; second < 60; second += 7) {
            FixedClock clock(QDateTime(day, QTime(23, 0, second)));
            if (probe.isBackupTime())
                probe.backup();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return outcomes.count() >= 2; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.count(), 2);
}

// A stopped web service is waited for through the minute, and said once.
TEST_F(Scheduler, AStoppedServiceIsPolledThroughTheMinuteAndLoggedOnce)
{
    WebService service("inactive");
    ASSERT_TRUE(service.start());
    CapturedMessages messages;
    VarnBackupTaskManagerThread scheduler;
    SchedulerProbe probe(scheduler);
    int due = 0;
    for (int second = 0; second < 60; second += 10) {
        FixedClock clock(QDateTime(kToday, QTime(23, 0, second)));
        if (probe.isBackupTime()) {
            ++due;
            probe.backup();
        }
    }
    EXPECT_EQ(due, 6);
    EXPECT_EQ(messages.all().count(
                  QStringLiteral("The web service VarnTomcat is not running: the backup waits for it")),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PlannedMinute,
    ::testing::Values(
        PlannedCase{"FirstSecond", QTime(23, 0, 0), "23:00", nullptr, false, true},
        PlannedCase{"LastSecond", QTime(23, 0, 59), "23:00", nullptr, false, true},
        PlannedCase{"NextMinute", QTime(23, 1, 0), "23:00", nullptr, false, false},
        PlannedCase{"SecondBefore", QTime(22, 59, 59), "23:00", nullptr, false, false},
        PlannedCase{"OtherHourSameMinute", QTime(22, 0, 0), "23:00", nullptr, false, false},
        PlannedCase{"SuccessInThisMinute", QTime(23, 0, 45), "23:00", "2024-05-21-23-00-30\n", false, false},
        PlannedCase{"SuccessInThisMinuteYesterday", QTime(23, 0, 45), "23:00", "2024-05-20-23-00-30\n", false,
                    true},
        PlannedCase{"SuccessEarlierToday", QTime(23, 0, 45), "23:00", "2024-05-21-00-10-00\n", false, true},
        PlannedCase{"WorkerStillRunning", QTime(23, 0, 10), "23:00", nullptr, true, false},
        PlannedCase{"MorningWithLeadingZero", QTime(7, 30, 20), "07:30", nullptr, false, true},
        PlannedCase{"HourWithoutLeadingZero", QTime(7, 30, 20), "7:30", nullptr, false, true},
        PlannedCase{"HourWithoutLeadingZeroOtherHour", QTime(17, 30, 20), "7:30", nullptr, false, false},
        PlannedCase{"MinuteWithoutLeadingZero", QTime(7, 3, 20), "07:3", nullptr, false, false},
        PlannedCase{"HourOutOfRange", QTime(1, 39, 0), "25:99", nullptr, false, false},
        PlannedCase{"SecondsGiven", QTime(23, 0, 0), "23:00:00", nullptr, false, false},
        PlannedCase{"Garbage", QTime(23, 0, 0), "garbage", nullptr, false, false},
        PlannedCase{"Empty", QTime(0, 0, 0), "", nullptr, false, false}),
    [](const ::testing::TestParamInfo<PlannedCase> &info) { return std::string(info.param.label); });

// ---- overdue warning ----

struct OverdueCase
{
    const char *label;
    const char *record;
    QDate runningSince;
    QList<int> warnings; // days reported by the two planned minutes of today, then tomorrow's
};

void PrintTo(const OverdueCase &value, std::ostream *out)
{
    *out << value.label;
}

class Overdue : public Scheduler, public ::testing::WithParamInterface<OverdueCase>
{
};

TEST_P(Overdue, WarnsOnceADayWhenTheLastSuccessIsTwoOrMoreDaysOld)
{
    const OverdueCase &c = GetParam();
    writeRecord(c.record);
    VarnBackupTaskManagerThread scheduler;
    QSignalSpy warnings(&scheduler, &VarnBackupTaskManagerThread::backupOverdueSignal);
    SchedulerProbe probe(scheduler);
    probe.setRunningSince(QDateTime(c.runningSince, QTime(8, 0)));

    probe.setRunning(true); // a backup under way is waited for
    probe.warnIfOverdue(QDateTime(kToday, QTime(23, 0, 0)));
    EXPECT_TRUE(warnings.isEmpty());
    probe.setRunning(false);
    probe.warnIfOverdue(QDateTime(kToday, QTime(23, 0, 1)));
    probe.warnIfOverdue(QDateTime(kToday, QTime(23, 0, 2)));
    probe.warnIfOverdue(QDateTime(kToday.addDays(1), QTime(23, 0, 1)));
    QList<int> days;
    for (const QList<QVariant> &signal : warnings)
        days << signal.at(0).toInt();
    EXPECT_EQ(days, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Records, Overdue,
    ::testing::Values(OverdueCase{"Yesterday", "2024-05-20-23-00-00\n", kToday, {2}},
                      OverdueCase{"ThreeDaysAgo", "2024-05-18-23-00-00\n", kToday, {3, 4}},
                      OverdueCase{"NoneRunningSinceToday", nullptr, kToday, {}},
                      OverdueCase{"NoneRunningForTwoDays", nullptr, kToday.addDays(-2), {2, 3}},
                      OverdueCase{"UnreadableLineRunningForADay", "edited\n", kToday.addDays(-1), {2}},
                      OverdueCase{"DatedInTheFuture", "2024-05-25-23-00-00\n", kToday, {}}),
    [](const ::testing::TestParamInfo<OverdueCase> &info) { return std::string(info.param.label); });

// A success whose pgsql is an unproven copy: logged as such every time, never as a plain success, and
// shown at most once a day; a plain success in between is logged plainly and shows nothing.
TEST_F(Scheduler, AnUnprovenDatabaseCopyIsLoggedEachTimeAndShownOnceADay)
{
    VarnBackupTaskManagerThread scheduler;
    QSignalSpy shown(&scheduler, &VarnBackupTaskManagerThread::databaseUnprovenSignal);
    SchedulerProbe probe(scheduler);
    const qint64 mark = logMark();
    const auto succeedOn = [&](const QDate &day, const QString &unproven) {
        FixedClock clock(QDateTime(day, QTime(23, 0, 5)));
        probe.setRunning(true);
        if (!unproven.isEmpty())
            probe.databaseUnproven(unproven);
        probe.backupResult(true);
        probe.backupFinished();
    };
    succeedOn(kToday, QStringLiteral("role refused"));
    succeedOn(kToday, QStringLiteral("role refused again"));
    succeedOn(kToday.addDays(1), QString());
    succeedOn(kToday.addDays(1), QStringLiteral("no pg_basebackup"));
    QStringList reasons;
    for (const QList<QVariant> &signal : shown)
        reasons << signal.at(0).toString();
    EXPECT_EQ(reasons, (QStringList{QStringLiteral("role refused"), QStringLiteral("no pg_basebackup")}));
    const QStringList log = logMessagesSince(mark);
    const QString text = log.join(QLatin1Char('\n'));
    EXPECT_EQ(log.filter(QStringLiteral("WARN backupResult:1 unproven")).size(), 3) << text.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("INFO backupResult:1")), 1) << text.toStdString();
}

// ---- disk check ----

TEST_F(Scheduler, DiskCheckCreatesAMissingBackupFolder)
{
    VarnBackupTaskManagerThread scheduler;
    EXPECT_EQ(SchedulerProbe(scheduler).checkDiskInfo(), varncommonutils::BKSuccess);
    EXPECT_TRUE(QFileInfo(backupFolder).isDir());
}

// Only the backup folder itself is created: a missing folder above it is most often a drive that is not
// connected, and is named as missing rather than made on the system disk.
TEST_F(Scheduler, DiskCheckNamesAMissingParentOfTheBackupFolder)
{
    const QString parent = server.root() + QStringLiteral("/missing");
    const QString folder = parent + QStringLiteral("/backups");
    record()->setBackupPath(folder);
    CapturedMessages messages;
    VarnBackupTaskManagerThread scheduler;
    const VarnOutcome outcome = SchedulerProbe(scheduler).checkDisk();
    EXPECT_EQ(outcome.state, varncommonutils::BKCreateDirFailed);
    EXPECT_TRUE(outcome.reason.contains(parent + QStringLiteral(", is missing")))
        << outcome.reason.toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("create dir %1 failed").arg(folder)));
    EXPECT_FALSE(QFileInfo::exists(parent));
}

TEST(SchedulerDisk, AFolderWithoutWritePermissionIsAPermissionFault)
{
    RUN_AS_UNPRIVILEGED();
    if (runningAsRoot())
        GTEST_SKIP() << "root may write to any folder";
    TempServer server;
    server.install();
    const QString folder = server.root() + QStringLiteral("/backups");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    VarnBackupInfo::getInstance()->setBackupPath(folder);
    VarnBackupTaskManagerThread scheduler;
    EXPECT_EQ(SchedulerProbe(scheduler).checkDiskInfo(), varncommonutils::BKNoPermission);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// What a backup takes is made exactly as large as the backup volume's free space (or one unit larger)
// with a sparse file in "pgsql", which takes no room where it lies but a copy of which would. The backup
// volume is one other tests rarely write to; should its free space move during the check anyway, the
// round is repeated.
class FreeSpace : public Scheduler, public ::testing::WithParamInterface<int>
{
};

TEST_P(FreeSpace, MustHoldWhatABackupTakesEqualSizesPass)
{
    const int extraBytes = GetParam();
    const QString volume =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir backups(volume + QStringLiteral("/varn-free-XXXXXX"));
    ASSERT_TRUE(backups.isValid());
    record()->setBackupPath(backups.path());
    server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("projects/a.Varn")});
    VarnBackupTaskManagerThread scheduler;
    SchedulerProbe probe(scheduler);

    QFile sparse(server.path(QStringLiteral("pgsql/base.dat")));
    QDir().mkpath(QFileInfo(sparse).path());
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(sparse.resize(0));
        const quint64 others = getBackupItemsSize(backups.path());
        const quint64 freeBefore = getFreeDiskSpace(backups.path());
        ASSERT_GT(freeBefore, others);
        // Free space comes in whole units, and so does the space of each file.
        ASSERT_TRUE(sparse.resize(static_cast<qint64>(freeBefore - others) + extraBytes));
        ASSERT_EQ(getBackupItemsSize(backups.path()), freeBefore + (extraBytes ? 4096 : 0));
        const BKState state = probe.checkDiskInfo();
        if (getFreeDiskSpace(backups.path()) != freeBefore)
            continue;
        EXPECT_EQ(state, extraBytes > 0 ? varncommonutils::BKNoSpace : varncommonutils::BKSuccess);
        return;
    }
    FAIL() << "the free space of " << volume.toStdString() << " never held still";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FreeSpace, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("OneByteMoreThanFree")
                                               : std::string("EqualToFree");
                         });

// The backup folder in its default place inside the server data folder, all on a 40 MiB volume with
// 5 MiB of data and four backups kept: the next backup fits (15 MiB free), though the server data folder
// with its backups is larger than that.
TEST(SchedulerSmallVolume, BackupsKeptInTheDefaultFolderLeaveRoomForTheNext)
{
    RUN_WITH_PRIVATE_MOUNTS();
    TempServer server;
    server.install();
    SmallVolume volume(server.serverPath(), QStringLiteral("40m"));
    ASSERT_TRUE(volume.isMounted());
    QByteArray data(5 << 20, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((static_cast<quint32>(i) * 7919u) >> 3);
    server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("ocr/page.txt")});
    server.writeFile(QStringLiteral("pgsql/base.dat"), data);
    const QString folder = server.path(QStringLiteral("ServerProjBackUp"));
    for (const char *day : {"16", "17", "18", "19"})
        makeTreeIn(folder + QStringLiteral("/2024-05-%1-23-00-00.bak/pgsql").arg(QLatin1String(day)),
                   {QStringLiteral("base.dat")}, data);
    VarnBackupInfo::getInstance()->setBackupPath(folder);

    const quint64 free = getFreeDiskSpace(folder);
    ASSERT_LT(free, 20u << 20);
    ASSERT_GT(getDirectorySize(server.serverPath().toStdWString()), free);
    VarnBackupTaskManagerThread scheduler;
    EXPECT_EQ(SchedulerProbe(scheduler).checkDiskInfo(), varncommonutils::BKSuccess);
}

// 3,000 files of one byte need 3,000 blocks of the backup volume, far more than 3,000 bytes: an 8 MiB
// volume cannot take them.
TEST(SchedulerSmallVolume, SmallFilesThatWouldFillTheVolumeAreRefused)
{
    RUN_WITH_PRIVATE_MOUNTS();
    TempServer server;
    server.install();
    QStringList files;
    for (int i = 0; i < 3000; ++i)
        files << QStringLiteral("projects/f%1.txt").arg(i);
    server.makeTree(files, "1");
    const QString folder = server.root() + QStringLiteral("/backups");
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallVolume volume(folder, QStringLiteral("8m"));
    ASSERT_TRUE(volume.isMounted());
    VarnBackupInfo::getInstance()->setBackupPath(folder);

    ASSERT_LT(getDirectorySize(server.serverPath().toStdWString()), getFreeDiskSpace(folder));
    VarnBackupTaskManagerThread scheduler;
    EXPECT_EQ(SchedulerProbe(scheduler).checkDiskInfo(), varncommonutils::BKNoSpace);
}

// ---- one attempt ----

TEST_F(Scheduler, AnAttemptWithoutARunningServiceDoesNothing)
{
    for (const char *state : {"inactive", "failed", "!denied"}) {
        WebService service(state);
        ASSERT_TRUE(service.start());
        VarnBackupTaskManagerThread scheduler;
        QSignalSpy outcomes(&scheduler, &VarnBackupTaskManagerThread::backupFinishedSignal);
        SchedulerProbe probe(scheduler);

        EXPECT_FALSE(probe.backup()) << state;
        EXPECT_EQ(outcomes.count(), 0) << state;
        EXPECT_FALSE(probe.running()) << state;
        EXPECT_TRUE(probe.worker().isNull()) << state;
        EXPECT_FALSE(QFileInfo::exists(backupFolder)) << state; // not even the disk check ran
    }
    // No bus at all.
    UseSystemBus nowhere(QStringLiteral("unix:path=") + server.root() + QStringLiteral("/no-bus"));
    VarnBackupTaskManagerThread scheduler;
    QSignalSpy outcomes(&scheduler, &VarnBackupTaskManagerThread::backupFinishedSignal);
    EXPECT_FALSE(SchedulerProbe(scheduler).backup());
    EXPECT_EQ(outcomes.count(), 0);
}

// The attempt runs on the scheduling thread, which has no event loop; its outcome reaches a receiver on
// the main thread queued, as it reaches the controller.
TEST_F(Scheduler, AnAttemptThatFailsTheDiskCheckReportsItAndStartsNoWorker)
{
    WebService service("active");
    ASSERT_TRUE(service.start());
    record()->setBackupPath(server.root() + QStringLiteral("/missing/backups"));
    VarnBackupTaskManagerThread scheduler;
    QList<BKState> received;
    QObject receiver;
    QObject::connect(&scheduler, &VarnBackupTaskManagerThread::backupFinishedSignal, &receiver,
                     [&](BKState state) { received.append(state); });
    SchedulerProbe probe(scheduler);

    bool started = true;
    std::thread attempt([&] { started = probe.backup(); });
    attempt.join();
    EXPECT_FALSE(started);
    EXPECT_TRUE(received.isEmpty()) << "delivered before the main thread's loop ran";
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }, 10000));
    EXPECT_EQ(received, QList<BKState>({varncommonutils::BKCreateDirFailed}));
    EXPECT_FALSE(probe.running());
    EXPECT_TRUE(probe.worker().isNull());
}

// Runs one attempt from a thread without an event loop, as the scheduling thread does, and waits for its
// outcome and for the retention pass that follows a success. Nothing when the attempt did not start or
// gave no outcome in time.
std::optional<BKState> attemptWithRetention(VarnBackupTaskManagerThread &scheduler)
{
    QSignalSpy outcomes(&scheduler, &VarnBackupTaskManagerThread::backupFinishedSignal);
    SchedulerProbe probe(scheduler);
    bool started = false;
    std::thread attempt([&] { started = probe.backup(); });
    attempt.join();
    EXPECT_TRUE(started);
    if (!started || !waitUntil([&] { return outcomes.count() > 0; }, 60000))
        return std::nullopt;
    for (QThread *cleaning : probe.cleaningThreads())
        EXPECT_TRUE(cleaning->wait(30000));
    return stateAt(outcomes, 0);
}

// A settings save while a backup runs (the server's settings tool writes serverconfig.ini whenever the
// administrator touches it) takes effect at the next attempt: the running one checks, writes and cleans
// the folder it began with, as the kind it began as.
std::function<void()> whileTheArchiveIsWritten;
void runWhileTheArchiveIsWritten(const QString &)
{
    whileTheArchiveIsWritten();
}

TEST_F(Scheduler, ASettingsSaveDuringAnAttemptTakesEffectAtTheNextOne)
{
    WebService service("active");
    ASSERT_TRUE(service.start());
    FixedClock clock(QDateTime(kToday, QTime(23, 0, 5)));
    const QString movedFolder = server.root() + QStringLiteral("/moved-backups");
    server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"), QStringLiteral("1")},
                        {QStringLiteral("BackUpParameters/backuppath"), backupFolder}});
    server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("report/r.txt")});
    const QStringList oldBackups{"2024-05-01-23-00-00.bak", "2024-05-02-23-00-00.bak"};
    makeTreeIn(backupFolder, oldBackups);
    makeTreeIn(movedFolder, oldBackups);
    whileTheArchiveIsWritten = [&] {
        // What the controller does when the save is seen: the new plan is in force from now on.
        server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"), QStringLiteral("2")},
                            {QStringLiteral("BackUpParameters/backuppath"), movedFolder},
                            {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("1")}});
        record()->setBackupPath(movedFolder);
        record()->setBackupDays(1);
    };
    setZephZipPlannedHook(&runWhileTheArchiveIsWritten);
    VarnBackupTaskManagerThread scheduler;
    SchedulerProbe probe(scheduler);

    const std::optional<BKState> outcome = attemptWithRetention(scheduler);
    setZephZipPlannedHook(nullptr);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, varncommonutils::BKSuccess);

    // The archive in the first folder, retention there by the first plan's 20 days: the backup of the
    // 1st is 20 days old and goes, that of the 2nd stays.
    const QFileInfo written(backupFolder + QStringLiteral("/2024-05-21-23-00-05.bak"));
    EXPECT_TRUE(written.isFile()) << "written as the archive the attempt began as";
    EXPECT_EQ(QDir(backupFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"2024-05-02-23-00-00.bak", "2024-05-21-23-00-05.bak"}));
    // The new folder is neither written nor cleaned by this attempt.
    EXPECT_EQ(QDir(movedFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), oldBackups);
    // The next attempt takes the saved plan.
    const VarnBackupAttempt next = probe.takeAttempt(QDateTime(kToday.addDays(1), QTime(23, 0)));
    EXPECT_EQ(next.backupFolder, movedFolder);
    EXPECT_TRUE(next.folderKind());
    EXPECT_EQ(next.retentionDays, 1);
}

// The pass after a success keeps the backup that success wrote: a backup dated years ahead (made by hand,
// or under a clock that was wrong) never takes its place, and is not removed by an age it does not have.
TEST_F(Scheduler, RetentionKeepsTheBackupJustWrittenBesideOneDatedAhead)
{
    WebService service("active");
    ASSERT_TRUE(service.start());
    FixedClock clock(QDateTime(kToday, QTime(23, 0, 5)));
    server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"), QStringLiteral("1")},
                        {QStringLiteral("BackUpParameters/backuppath"), backupFolder},
                        {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("0")}});
    record()->setBackupDays(0);
    server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("report/r.txt")});
    makeTreeIn(backupFolder, {"2024-05-01-23-00-00.bak", "2031-01-01-00-00-00.bak"});
    VarnBackupTaskManagerThread scheduler;

    EXPECT_EQ(attemptWithRetention(scheduler), std::optional<BKState>(varncommonutils::BKSuccess));
    // The one dated ahead stays too: it ages only once the clock reaches its date.
    EXPECT_EQ(QDir(backupFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"2024-05-21-23-00-05.bak", "2031-01-01-00-00-00.bak"}));
}

// ---- a worker's outcome ----

struct OutcomeCase
{
    const char *label;
    bool result;
    BKState state;
    const char *logText;
    QByteArray recordAfter;
    QStringList backupsAfter;
};

void PrintTo(const OutcomeCase &value, std::ostream *out)
{
    *out << value.label;
}

class WorkerOutcome : public Scheduler, public ::testing::WithParamInterface<OutcomeCase>
{
};

// Old backups go only after a success: a run of failing days never eats the good backups there are.
TEST_P(WorkerOutcome, IsRecordedReportedAndFollowedByRetentionOnlyOnSuccess)
{
    const OutcomeCase &c = GetParam();
    FixedClock clock(QDateTime(kToday, QTime(23, 4, 17)));
    writeRecord("2024-05-20-23-00-41\n");
    makeTreeIn(backupFolder,
               {"2024-05-01-23-00-00.bak", "2024-05-02-23-00-00.bak", "2024-05-21-23-00-01.bak"});
    CapturedMessages messages;
    VarnBackupTaskManagerThread scheduler;
    QSignalSpy outcomes(&scheduler, &VarnBackupTaskManagerThread::backupFinishedSignal);
    SchedulerProbe probe(scheduler);
    probe.setRunning(true);

    probe.backupResult(c.result);
    EXPECT_TRUE(messages.contains(QString::fromLatin1(c.logText)));
    EXPECT_EQ(recordFile(), c.recordAfter);
    probe.backupFinished();

    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(stateAt(outcomes, 0), c.state);
    EXPECT_FALSE(probe.running());
    // A retention pass runs on a thread of its own that ends with the pass.
    const QList<QThread *> cleaning = probe.cleaningThreads();
    EXPECT_EQ(cleaning.isEmpty(), !c.result);
    for (QThread *thread : cleaning)
        EXPECT_TRUE(thread->wait(30000));
    EXPECT_EQ(QDir(backupFolder).entryList(QDir::Files, QDir::Name), c.backupsAfter);
    // and leaves nothing behind: a daemon makes one pass a day for years.
    EXPECT_TRUE(waitUntil([&] { return probe.cleaningThreads().isEmpty(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(
    Results, WorkerOutcome,
    ::testing::Values(OutcomeCase{"Success",
                                  true,
                                  varncommonutils::BKSuccess,
                                  "backupResult:1",
                                  "2024-05-20-23-00-41\n2024-05-21-23-04-17\n",
                                  {"2024-05-02-23-00-00.bak", "2024-05-21-23-00-01.bak"}},
                      OutcomeCase{
                          "Failure",
                          false,
                          varncommonutils::BKFailed,
                          "backupResult:0",
                          "2024-05-20-23-00-41\n",
                          {"2024-05-01-23-00-00.bak", "2024-05-02-23-00-00.bak", "2024-05-21-23-00-01.bak"}}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.label); });

// ---- the scheduling thread with a real worker ----

// The after-start backup runs from the scheduling thread, which has no event loop: the worker made there
// must still be deleted once its thread has finished, and the whole attempt must complete.
TEST_F(Scheduler, AfterStartBackupRunsAWorkerThatIsDeletedWhenItsThreadEnds)
{
    WebService service("active");
    ASSERT_TRUE(service.start());
    FixedClock clock(QDateTime(kToday, QTime(12, 0, 7)));
    server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("ocr/page.txt")});
    writeRecord("2024-05-18-23-00-00\n");
    makeTreeIn(backupFolder, {"2024-05-01-23-00-00.bak", "2024-05-02-23-00-00.bak"});
    CapturedMessages messages;
    auto scheduler = std::make_unique<VarnBackupTaskManagerThread>();
    QSignalSpy outcomes(scheduler.get(), &VarnBackupTaskManagerThread::backupFinishedSignal);
    SchedulerProbe probe(*scheduler);

    scheduler->start();
    ASSERT_TRUE(waitUntil([&] { return outcomes.count() > 0; }, 60000));
    EXPECT_TRUE(messages.contains(QStringLiteral("Start backup after power on")));
    EXPECT_EQ(stateAt(outcomes, 0), varncommonutils::BKSuccess);
    EXPECT_TRUE(QFileInfo::exists(backupFolder + QStringLiteral("/2024-05-21-12-00-07.bak")));
    EXPECT_EQ(recordFile(), QByteArray("2024-05-18-23-00-00\n2024-05-21-12-00-07\n"));
    EXPECT_TRUE(waitUntil([&] { return probe.worker().isNull(); }, 10000))
        << "the worker object outlived its thread";
    EXPECT_TRUE(waitUntil(
        [&] { return !QFileInfo::exists(backupFolder + QStringLiteral("/2024-05-01-23-00-00.bak")); },
        10000));
    EXPECT_TRUE(QFileInfo::exists(backupFolder + QStringLiteral("/2024-05-02-23-00-00.bak")));
    EXPECT_FALSE(probe.running());
    scheduler.reset(); // ends the loop within a poll
    EXPECT_EQ(outcomes.count(), 1);
}

// The program's stop (a service manager's SIGTERM): the loop ends within a poll, and an attempt that
// reaches its worker after the stop starts none.
TEST_F(Scheduler, AStopEndsTheLoopAndLetsNoFurtherAttemptBegin)
{
    WebService service("active");
    ASSERT_TRUE(service.start());
    FixedClock clock(QDateTime(kToday, QTime(12, 0, 7)));
    server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("ocr/page.txt")});
    writeRecord("2024-05-21-01-00-00\n"); // recent: no backup after start
    VarnBackupTaskManagerThread scheduler;
    QSignalSpy outcomes(&scheduler, &VarnBackupTaskManagerThread::backupFinishedSignal);
    SchedulerProbe probe(scheduler);

    scheduler.start();
    ASSERT_TRUE(scheduler.isBusy());
    scheduler.stop();
    EXPECT_TRUE(waitUntil([&] { return !scheduler.isBusy(); }, 5000));

    EXPECT_FALSE(probe.backup());
    EXPECT_TRUE(probe.worker().isNull());
    EXPECT_FALSE(probe.running());
    EXPECT_FALSE(scheduler.isBusy());
    EXPECT_EQ(outcomes.count(), 0);
    EXPECT_TRUE(QDir(backupFolder).entryList({QStringLiteral("*.bak*")}, QDir::AllEntries).isEmpty());
}

} // namespace
