// The real program with a sample server, a private system bus and the fake systemd peer: settings
// saved by the server's tool while it runs take effect, other files in the folder change nothing, the
// autostart entry, and a server data folder the program cannot watch.

#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "Unprivileged.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

namespace {

constexpr int kStartMs = 15000;
// The planned minute comes within about twenty seconds; the backup itself takes a moment more.
constexpr int kBackupMs = 90000;

QString sqliteProjects(const QString &database)
{
    QProcess sqlite;
    sqlite.start("sqlite3", {database, "SELECT ProjectGUID FROM Project ORDER BY ProjectGUID"});
    sqlite.waitForFinished(30000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

ProgramOptions onBusWithClockAt(const ServiceBus &services, const char *fakeStart)
{
    ProgramOptions options;
    options.fakeStart = fakeStart;
    options.systemBusAddress = services.address();
    return options;
}

void appendLine(const QString &path, const QByteArray &line)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(line + "\n");
}

TEST(ProgramSettings, SaveByTheServersToolTakesEffectAndOtherFilesChangeNothing)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    TempServer server;
    QString error;
    const SampleServerData data = fillSampleServer(server, &error);
    ASSERT_FALSE(data.projectGuids.isEmpty()) << error.toStdString();
    QDir().mkpath(server.path("Log"));
    const QString firstFolder = server.root() + "/backups-first";
    const QString newFolder = server.root() + "/backups-new";
    server.writeConfig({{"BackUpParameters/backuptime", "23:00"},
                        {"BackUpParameters/backuppath", firstFolder},
                        {"BackUpParameters/backupdays", "20"}});
    // Yesterday's backup: no backup right after start.
    server.writeFile("backupInfo.log", "2024-05-20-23-00-05\n");

    ServiceBus services;
    ASSERT_TRUE(services.isReady()) << services.errorText().toStdString();
    RunningProgram program(server, onBusWithClockAt(services, "2024-05-21 10:00:35"));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitUntil([&] { return watchesWithInotify(program.pid()); }, kStartMs))
        << "running: " << program.isRunning() << ", exit code " << program.exitCode() << "\n"
        << program.standardError().constData();

    // Not the configuration file: another case of its name, and the backup record.
    {
        QSettings other(server.path("ServerConfig.ini"), QSettings::IniFormat);
        other.setValue("BackUpParameters/backuptime", "10:01");
        other.setValue("BackUpParameters/backuppath", server.root() + "/backups-wrong");
    }
    appendLine(server.path("backupInfo.log"), "2024-05-20-23-00-05");
    // The server's settings tool saves the plan for the coming minute.
    server.writeConfig(
        {{"BackUpParameters/backuptime", "10:01"}, {"BackUpParameters/backuppath", newFolder}});

    ASSERT_TRUE(
        waitUntil([&] { return programLog(server).contains("Modified: serverconfig.ini"); }, kStartMs))
        << programLog(server).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !backupsIn(newFolder).isEmpty(); }, kBackupMs))
        << programLog(server).toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return readTextFile(server.path("backupInfo.log")).count('\n') == 3; }, kBackupMs));

    const QString log = programLog(server);
    EXPECT_EQ(log.count("Modified: serverconfig.ini"), 1) << log.toStdString();
    const QStringList backups = backupsIn(newFolder);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(backups[0].startsWith("2024-05-21-10-01-")) << backups[0].toStdString();
    EXPECT_TRUE(readTextFile(server.path("backupInfo.log")).split('\n')[2].startsWith("2024-05-21-10-01-"));
    EXPECT_TRUE(backupsIn(firstFolder).isEmpty());
    EXPECT_FALSE(QDir(server.root() + "/backups-wrong").exists());

    // The backup is whole: every item of the server, and a database that sqlite3 reads.
    const QString backup = newFolder + "/" + backups[0];
    QStringList expected;
    for (const QString &file : data.files)
        expected << file;
    expected << ".varn-manifest"; // the content hashes of every file
    expected << ".varn-summary";  // what list reads instead of walking the backup
    expected.sort();
    QStringList backedUp;
    for (const QString &entry : listTree(backup))
        if (!entry.endsWith('/'))
            backedUp << entry;
    EXPECT_EQ(backedUp, expected);
    QStringList guids = data.projectGuids;
    guids.sort();
    EXPECT_EQ(sqliteProjects(backup + "/VarnServerDB.db").toStdString(), guids.join('\n').toStdString());
    // Modifications print nothing; the program writes no other line to standard output.
    EXPECT_TRUE(program.standardOutput().isEmpty()) << program.standardOutput().constData();
}

// Retention counts a negative number of days as 0: the program takes it, and says so at every load of
// the settings, at start and at each save, but not for a number of days that is not negative.
TEST(ProgramSettings, ANegativeRetentionIsWarnedAtEveryLoad)
{
    TempServer server;
    QDir().mkpath(server.path("Log"));
    server.writeConfig({{"BackUpParameters/backuptime", "23:00"},
                        {"BackUpParameters/backuppath", server.root() + "/backups"},
                        {"BackUpParameters/backupdays", "-3"}});
    const auto warning = [](const char *days) {
        return QStringLiteral(" WARN BackUpParameters/backupdays is %1, below 0: it counts as 0, so each "
                              "successful backup removes every other backup dated today or earlier and keeps "
                              "only itself")
            .arg(QLatin1String(days));
    };
    RunningProgram program(server);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitUntil([&] { return watchesWithInotify(program.pid()); }, kStartMs));
    ASSERT_TRUE(waitUntil([&] { return programLog(server).contains(warning("-3")); }, kStartMs))
        << programLog(server).toStdString();

    // Each save is loaded in turn: the last one's warning comes after the others' loads.
    for (const char *days : {"-1", "5", "-7"}) {
        server.writeConfig({{"BackUpParameters/backupdays", days}});
        if (QByteArray(days).startsWith('-'))
            ASSERT_TRUE(waitUntil([&] { return programLog(server).contains(warning(days)); }, kStartMs))
                << days << "\n"
                << programLog(server).toStdString();
    }
    const QString log = programLog(server);
    EXPECT_FALSE(log.contains("backupdays is 5")) << log.toStdString();
    EXPECT_GE(log.count("Modified: serverconfig.ini"), 3) << log.toStdString();
    EXPECT_TRUE(program.isRunning());
}

struct AutostartCase
{
    const char *label;
    const char *present; // content of a present entry, null: none
};

void PrintTo(const AutostartCase &c, std::ostream *out)
{
    *out << c.label;
}

class ProgramAutostart : public ::testing::TestWithParam<AutostartCase>
{
};

TEST_P(ProgramAutostart, FirstStartWritesTheEntryAndAPresentOneStaysAsItIs)
{
    const AutostartCase &c = GetParam();
    TempServer server;
    RunningProgram program(server);
    const QString entry = program.configHome() + "/autostart/VarnServerAutoBackup.desktop";
    if (c.present) {
        QDir().mkpath(program.configHome() + "/autostart");
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.present);
    }
    ASSERT_TRUE(program.start());
    // The entry is registered before the folder is watched.
    ASSERT_TRUE(waitUntil([&] { return watchesWithInotify(program.pid()); }, kStartMs))
        << "running: " << program.isRunning() << ", exit code " << program.exitCode() << "\n"
        << program.standardError().constData();

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    if (c.present)
        EXPECT_EQ(content.toStdString(), std::string(c.present));
    else
        EXPECT_TRUE(content.contains("\nExec=\"" + QByteArray(VARN_PROGRAM_PATH) + "\"\n"))
            << content.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ProgramAutostart,
    ::testing::Values(
        AutostartCase{"no entry yet", nullptr},
        AutostartCase{"an entry that points elsewhere",
                      "[Desktop Entry]\nType=Application\nExec=\"/opt/elsewhere/VarnServerAutoBackup\"\n"}));

// The program runs as a user who may enter and write the server data folder but not list it, which is
// what it takes to watch it: the watch fails, and everything else works.
TEST(ProgramWithoutWatch, ServerFolderThatCannotBeWatchedShowsNoErrorAndBackupsStillRun)
{
    RUN_AS_UNPRIVILEGED();
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    TempServer server;
    QString error;
    ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
    QDir().mkpath(server.path("Log"));
    const QString backups = server.root() + "/backups";
    server.writeConfig({{"BackUpParameters/backuptime", "10:01"}, {"BackUpParameters/backuppath", backups}});
    server.writeFile("backupInfo.log", "2024-05-20-23-00-05\n");
    ASSERT_TRUE(QFile::setPermissions(server.serverPath(), QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    struct ListableAgain // so that the temporary folder can be removed
    {
        ~ListableAgain()
        {
            QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QString path;
    } listableAgain{server.serverPath()};

    ServiceBus services;
    ASSERT_TRUE(services.isReady()) << services.errorText().toStdString();
    RunningProgram program(server, onBusWithClockAt(services, "2024-05-21 10:00:40"));
    ASSERT_TRUE(program.start());
    // Once the scheduler runs, the watch has been tried. A later change of the plan is not seen: the
    // planned minute loaded at start still holds.
    ASSERT_TRUE(waitUntil([&] { return hasThreadNamed(program.pid(), "VarnBackupTask"); }, kStartMs))
        << "running: " << program.isRunning() << ", exit code " << program.exitCode();
    server.writeConfig({{"BackUpParameters/backuptime", "10:02"}});
    ASSERT_TRUE(waitUntil([&] { return !backupsIn(backups).isEmpty(); }, kBackupMs))
        << programLog(server).toStdString();
    EXPECT_TRUE(backupsIn(backups)[0].startsWith("2024-05-21-10-01-"));
    EXPECT_FALSE(watchesWithInotify(program.pid()));
    EXPECT_FALSE(programLog(server).contains("Modified:"));
    EXPECT_TRUE(program.standardOutput().isEmpty()) << program.standardOutput().constData();
    EXPECT_TRUE(waitUntil([&] { return programLog(server).contains("backup success"); }, kBackupMs));
    EXPECT_TRUE(program.isRunning());
}

} // namespace
