// The real program's backups on a tiny sample server, with its clock set by libfaketime and the web
// service reported by the fake systemd on a private bus.

#include "FakeSystemd.h"
#include "PrivateBus.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "TempServer.h"
#include "ToolUnderTest.h"
#include "WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString kUnit = QStringLiteral("VarnTomcat.service");

// A server with a few data items, backups planned at 23:00 into a folder beside it, kept 20 days.
class SampleServer
{
public:
    SampleServer()
    {
        server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("ocr/page1.txt"),
                         QStringLiteral("report/r.txt"), QStringLiteral("Log/")});
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("23:00")},
                            {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("20")}});
    }
    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QStringList backups() const
    {
        return QDir(backupFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList recordLines() const
    {
        return readTextFile(server.path(QStringLiteral("backupInfo.log"))).split('\n', Qt::SkipEmptyParts);
    }
    QString log() const
    {
        return readTextFile(server.path(QStringLiteral("Log/AutoBackupLog2024-05-21.log")));
    }

    TempServer server;
};

// A private bus whose systemd reports the web service in the given state.
class Service
{
public:
    explicit Service(const char *state) : systemd(bus.address())
    {
        systemd.setUnitState(kUnit, QString::fromLatin1(state));
    }
    bool start()
    {
        if (!bus.isRunning()) {
            ADD_FAILURE() << bus.errorText().toStdString();
            return false;
        }
        if (!systemd.start()) {
            ADD_FAILURE() << systemd.errorText().toStdString();
            return false;
        }
        return true;
    }
    void set(const char *state) { systemd.setUnitState(kUnit, QString::fromLatin1(state)); }
    QString address() const { return bus.address(); }

private:
    PrivateBus bus;
    FakeSystemd systemd;
};

ProgramOptions startingAt(const QString &moment, const Service &service)
{
    ProgramOptions options;
    options.fakeStart = moment;
    options.systemBusAddress = service.address();
    return options;
}

bool backupIsWhole(const QString &backup, const TempServer &server)
{
    return readTextFile(backup + QStringLiteral("/ocr/page1.txt")) ==
               readTextFile(server.path(QStringLiteral("ocr/page1.txt"))) &&
           QFileInfo(backup + QStringLiteral("/VarnServerDB.db")).size() ==
               QFileInfo(server.path(QStringLiteral("VarnServerDB.db"))).size();
}

TEST(PlannedBackup, ExactlyOneBackupInThePlannedMinute)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    SampleServer sample;
    Service service("active");
    ASSERT_TRUE(service.start());
    RunningProgram program(sample.server, startingAt(QStringLiteral("2024-05-21 22:59:50"), service));
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return !sample.recordLines().isEmpty(); }, 90000))
        << sample.log().toStdString();
    // The program's clock passes 23:01:00 about 70 s after its start: wait for the planned minute to end.
    ASSERT_TRUE(waitUntil([&] { return sinceStart.elapsed() > 75000; }, 90000));

    const QRegularExpression inTheMinute(QStringLiteral("^2024-05-21-23-00-\\d\\d\\.bak$"));
    const QStringList backups = sample.backups();
    ASSERT_EQ(backups.size(), 1) << backups.join(' ').toStdString();
    EXPECT_TRUE(inTheMinute.match(backups.first()).hasMatch()) << backups.first().toStdString();
    EXPECT_TRUE(backupIsWhole(sample.backupFolder() + QLatin1Char('/') + backups.first(), sample.server));
    const QStringList lines = sample.recordLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("2024-05-21-23-0"))) << lines.first().toStdString();
    const QString log = sample.log();
    EXPECT_EQ(log.count(QStringLiteral("plan backup")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("backupResult:1")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("Start backup after power on")));
    EXPECT_TRUE(program.isRunning());
}

// A clock set 30 days back (a dead CMOS battery, a wrong time server) makes every good backup look dated
// ahead. The backup made under that clock keeps them all: none has aged by the clock yet.
TEST(PlannedBackup, AClockSetBackKeepsEveryBackupDatedAhead)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    SampleServer sample;
    sample.server.writeConfig({{QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("7")}});
    QStringList good;
    for (int day = 14; day <= 20; ++day)
        good << QStringLiteral("2024-06-%1-23-00-04.bak").arg(day);
    for (const QString &name : good)
        ASSERT_TRUE(QDir().mkpath(sample.backupFolder() + QLatin1Char('/') + name + QStringLiteral("/ocr")));
    sample.server.writeFile(QStringLiteral("backupInfo.log"), "2024-06-20-23-00-05\n");
    Service service("active");
    ASSERT_TRUE(service.start());
    RunningProgram program(sample.server, startingAt(QStringLiteral("2024-05-21 12:00:00"), service));
    ASSERT_TRUE(program.start());

    // The last success lies ahead of the clock: the program backs up right after it starts.
    ASSERT_TRUE(waitUntil([&] { return sample.recordLines().size() == 2; }, 90000))
        << sample.log().toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return sample.log().contains(QStringLiteral("is dated after today")); }, 30000))
        << sample.log().toStdString();
    const QStringList backups = sample.backups();
    ASSERT_EQ(backups.size(), good.size() + 1) << backups.join(' ').toStdString();
    for (const QString &name : good)
        EXPECT_TRUE(backups.contains(name)) << name.toStdString();
    EXPECT_TRUE(backups.first().startsWith(QStringLiteral("2024-05-21-12-0")))
        << backups.first().toStdString();
    EXPECT_EQ(sample.log().count(QStringLiteral("is dated after today")), good.size());
    EXPECT_FALSE(sample.log().contains(QStringLiteral("remove folder:"))) << sample.log().toStdString();
}

// The clock was set back a day after the backup planned for midnight on 2024-05-22, which began in the
// planned minute (the first half minute's names are all taken here) and ended at 00:06:40; a success
// recorded while the clock was further behind stands after it in the record. When the planned minute
// comes again, its backup takes the next free second, and the days without a success count from the
// newest line, not the last: no overdue warning.
TEST(PlannedBackup, AfterTheClockWasSetBackTheMinuteAgainBacksUpUnderTheNextFreeSecond)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    SampleServer sample;
    sample.server.writeConfig({{QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("00:00")}});
    QStringList taken;
    for (int second = 0; second < 30; ++second) {
        taken << QStringLiteral("2024-05-22-00-00-%1.bak").arg(second, 2, 10, QLatin1Char('0'));
        makeTreeIn(sample.backupFolder(), {taken.last() + QStringLiteral("/ocr/page1.txt")}, "earlier");
    }
    // The last line is a day old at the start (no backup right after it), two days in the planned minute.
    sample.server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-22-00-06-40\n2024-05-20-00-06-40\n");
    Service service("active");
    ASSERT_TRUE(service.start());
    RunningProgram program(sample.server, startingAt(QStringLiteral("2024-05-21 23:59:55"), service));
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(
        waitUntil([&] { return programLog(sample.server).contains(QStringLiteral("backupResult:")); }, 90000))
        << programLog(sample.server).toStdString();
    ASSERT_TRUE(waitUntil([&] { return sample.recordLines().size() == 3; }, 10000))
        << programLog(sample.server).toStdString();
    const QString made = QStringLiteral("2024-05-22-00-00-30.bak");
    EXPECT_EQ(sample.backups().join(' ').toStdString(), (QStringList(taken) << made).join(' ').toStdString());
    EXPECT_TRUE(backupIsWhole(sample.backupFolder() + QLatin1Char('/') + made, sample.server));
    for (const QString &earlier : taken)
        EXPECT_EQ(readTextFile(sample.backupFolder() + QLatin1Char('/') + earlier +
                               QStringLiteral("/ocr/page1.txt")),
                  QStringLiteral("earlier"))
            << earlier.toStdString();
    EXPECT_TRUE(sample.recordLines().last().startsWith(QStringLiteral("2024-05-22-00-00-")));
    const QString log = programLog(sample.server);
    EXPECT_EQ(log.count(QStringLiteral("backupResult:1")), 1) << log.toStdString();
    for (const char *absent :
         {"No backup has succeeded", "exists already", "Start backup after power on", "failed"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(absent))) << absent << "\n" << log.toStdString();
}

TEST(PlannedBackup, AStoppedServiceMeansNothingUntilItRunsWithinTheMinute)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    SampleServer sample;
    Service service("inactive");
    ASSERT_TRUE(service.start());
    RunningProgram program(sample.server, startingAt(QStringLiteral("2024-05-21 22:59:57"), service));
    ASSERT_TRUE(program.start());

    // Several polls of the planned minute find the service stopped; that is logged once.
    const QString waiting = QStringLiteral("The web service VarnTomcat is not running");
    ASSERT_TRUE(waitUntil([&] { return sample.log().contains(waiting); }, 30000))
        << sample.log().toStdString();
    // A deliberate pause, not a wait: the polls in it must log nothing more.
    QThread::sleep(4);
    EXPECT_EQ(sample.log().count(waiting), 1) << sample.log().toStdString();
    EXPECT_EQ(sample.log().count(QStringLiteral("plan backup")), 1);
    EXPECT_TRUE(sample.backups().isEmpty());
    EXPECT_TRUE(sample.recordLines().isEmpty());
    for (const char *shown :
         {"Backup failed", "No enough space", "No read or write permission", "backupResult"})
        EXPECT_FALSE(sample.log().contains(QString::fromLatin1(shown))) << shown;

    // Started while the minute lasts: the next poll backs up.
    service.set("active");
    ASSERT_TRUE(waitUntil([&] { return !sample.recordLines().isEmpty(); }, 60000))
        << sample.log().toStdString();
    EXPECT_EQ(sample.backups().size(), 1);
    EXPECT_FALSE(sample.log().contains(QStringLiteral("Backup failed")));
}

// In Berlin the clocks go from 02:00 to 03:00 on 2024-03-31: a backup planned for 02:30 runs at 03:00.
TEST(PlannedBackup, AMinuteThatTheClocksSkipRunsAtTheFirstMinuteAfterIt)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    SampleServer sample;
    sample.server.writeConfig({{QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("02:30")}});
    Service service("active");
    ASSERT_TRUE(service.start());
    ProgramOptions options = startingAt(QStringLiteral("2024-03-31 01:59:55"), service);
    options.extra.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    RunningProgram program(sample.server, options);
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return !sample.recordLines().isEmpty(); }, 60000))
        << readTextFile(sample.server.path(QStringLiteral("Log/AutoBackupLog2024-03-31.log"))).toStdString();
    const QStringList backups = sample.backups();
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(backups.first().startsWith(QStringLiteral("2024-03-31-03-00-")))
        << backups.first().toStdString();
}

TEST(AfterStartBackup, RunsWhenTheLastSuccessIsThreeDaysBackThenOldBackupsGo)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    SampleServer sample;
    sample.server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
    makeTreeIn(sample.backupFolder(),
               {QStringLiteral("2024-04-20-23-00-00.bak/ocr/page1.txt"),
                QStringLiteral("2024-05-01-23-00-00.bak"), QStringLiteral("2024-05-02-23-00-00.bak"),
                QStringLiteral("notes.txt")});
    Service service("active");
    ASSERT_TRUE(service.start());
    RunningProgram program(sample.server, startingAt(QStringLiteral("2024-05-21 12:00:00"), service));
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return sample.recordLines().size() == 2; }, 60000))
        << sample.log().toStdString();
    const QString made = sample.recordLines().last();
    EXPECT_TRUE(made.startsWith(QStringLiteral("2024-05-21-12-00-"))) << made.toStdString();
    ASSERT_TRUE(waitUntil([&] { return sample.backups().size() == 3; }, 30000))
        << sample.backups().join(' ').toStdString();
    const QStringList backups = sample.backups();
    EXPECT_EQ(backups.at(0), QStringLiteral("2024-05-02-23-00-00.bak"));
    EXPECT_TRUE(backups.at(1).startsWith(QStringLiteral("2024-05-21-12-00-"))) << backups.at(1).toStdString();
    EXPECT_EQ(backups.at(2), QStringLiteral("notes.txt"));
    EXPECT_TRUE(backupIsWhole(sample.backupFolder() + QLatin1Char('/') + backups.at(1), sample.server));

    // The pass logs each removal just after it.
    const QString removal =
        QStringLiteral("remove file:%1/2024-05-01-23-00-00.bak").arg(sample.backupFolder());
    EXPECT_TRUE(waitUntil([&] { return sample.log().contains(removal); }, 10000))
        << sample.log().toStdString();
    const QString log = sample.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Start backup after power on")));
    EXPECT_LT(log.indexOf(QStringLiteral("backupResult:1")), log.indexOf(QStringLiteral("remove file:")));
}

// Beyond its 7 days, retention keeps the newest backup of each of the last 3 weeks and 2 months, logs why
// each backup stays or goes, and the tool's list marks the ones kept for a week or a month.
TEST(AfterStartBackup, OldBackupsThatAreTheNewestOfAKeptWeekOrMonthStayAndListSaysSo)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    SampleServer sample;
    sample.server.writeConfig({{QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("7")},
                               {QStringLiteral("BackUpParameters/backupkeepweekly"), QStringLiteral("3")},
                               {QStringLiteral("BackUpParameters/backupkeepmonthly"), QStringLiteral("2")},
                               {QStringLiteral("BackUpParameters/offsitekeepweekly"), QStringLiteral("-1")}});
    sample.server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
    // 2024-05-21 is a Tuesday of 2024-W21.
    const QStringList old{"2024-04-20", "2024-04-28", "2024-05-02", "2024-05-05",
                          "2024-05-12", "2024-05-13", "2024-05-14", "2024-05-18"};
    for (const QString &day : old)
        makeTreeIn(sample.backupFolder(), {day + QStringLiteral("-23-00-00.bak/ocr/page1.txt")});
    Service service("active");
    ASSERT_TRUE(service.start());
    RunningProgram program(sample.server, startingAt(QStringLiteral("2024-05-21 12:00:00"), service));
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return sample.backups().size() == 4; }, 90000))
        << sample.backups().join(' ').toStdString() << sample.log().toStdString();
    const QStringList backups = sample.backups();
    EXPECT_EQ(backups.mid(0, 3),
              (QStringList{"2024-04-28-23-00-00.bak", "2024-05-12-23-00-00.bak", "2024-05-18-23-00-00.bak"}));
    EXPECT_TRUE(backups.at(3).startsWith(QStringLiteral("2024-05-21-12-00-"))) << backups.at(3).toStdString();

    const QString last =
        QStringLiteral("remove folder:%1/2024-05-14-23-00-00.bak").arg(sample.backupFolder());
    ASSERT_TRUE(waitUntil([&] { return sample.log().contains(last); }, 10000)) << sample.log().toStdString();
    const QString log = sample.log();
    const QString goes = QStringLiteral(" old, not within 7 days and not the newest of a kept week or month");
    for (const QString &line :
         {QStringLiteral("retention: 2024-04-20-23-00-00.bak goes: 31 days") + goes,
          QStringLiteral("retention: 2024-04-28-23-00-00.bak stays: the newest of 2024-04"),
          QStringLiteral("retention: 2024-05-05-23-00-00.bak goes: 16 days") + goes,
          QStringLiteral("retention: 2024-05-12-23-00-00.bak stays: the newest of week 2024-W19"),
          QStringLiteral("retention: 2024-05-14-23-00-00.bak goes: 7 days") + goes,
          QStringLiteral("retention: 2024-05-18-23-00-00.bak stays: within 7 days"),
          QStringLiteral("retention: %1 stays: within 7 days").arg(backups.at(3)),
          QStringLiteral("BackUpParameters/offsitekeepweekly is \"-1\", not a count of 0 or more: it "
                         "counts as 0")})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();

    // The tool judges as the program's next pass would, under the same settings and clock.
    const ToolRun text =
        runToolAt(sample.server, {QStringLiteral("list")}, QStringLiteral("2024-05-21 12:30:00"));
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(
        text.out.contains(QRegularExpression(R"(2024-04-28-23-00-00\.bak .*  kept: month 2024-04\n)")))
        << text.out.toStdString();
    EXPECT_TRUE(
        text.out.contains(QRegularExpression(R"(2024-05-12-23-00-00\.bak .*  kept: week 2024-W19\n)")))
        << text.out.toStdString();
    EXPECT_EQ(text.out.count(QStringLiteral("kept: ")), 2) << text.out.toStdString();
    const ToolRun json = runToolAt(sample.server, {QStringLiteral("list"), QStringLiteral("--json")},
                                   QStringLiteral("2024-05-21 12:30:00"));
    QStringList marks;
    for (const QJsonValue &value :
         QJsonDocument::fromJson(json.out.toUtf8()).object().value("backups").toArray()) {
        const QJsonObject backup = value.toObject();
        marks << QStringLiteral("%1 %2 %3")
                     .arg(backup.value("name").toString(),
                          backup.value("keptWeek").toString(QStringLiteral("-")),
                          backup.value("keptMonth").toString(QStringLiteral("-")));
    }
    EXPECT_EQ(marks,
              (QStringList{backups.at(3) + " - -", "2024-05-18-23-00-00.bak - -",
                           "2024-05-12-23-00-00.bak 2024-W19 -", "2024-04-28-23-00-00.bak - 2024-04"}));
}

} // namespace
