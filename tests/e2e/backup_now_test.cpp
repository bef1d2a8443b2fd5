// A backup now (VarnBackupTool backup) through the real tool and program: the running program makes it
// on the scheduler's own road; without a program the tool makes it itself, under the same attempt lock.
// Either way the backup is whole, recorded, and named on the tool's output; the web service, the backup
// folder, another attempt and an account that may not ask each stop it with their own exit code.

#include "MachineLock.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "TestFiles.h"
#include "ToolUnderTest.h"
#include "Unprivileged.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kStartMs = 30000;

// The tool's exit codes of a backup now.
constexpr int kExitOk = 0;
constexpr int kExitServiceDown = 5;
constexpr int kExitDiskRefused = 6;
constexpr int kExitBusy = 7;
constexpr int kExitNotPermitted = 8;

// A sample server whose backups go beside it at 23:00; the last success is from this morning, so that a
// program started on 2024-05-21 makes no backup after its start.
class BackupNow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (fakeTimeLibrary().isEmpty())
            GTEST_SKIP() << "libfaketime is not installed";
        QString error;
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        ASSERT_TRUE(QDir().mkpath(server.path(QStringLiteral("Log"))));
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("23:00")},
                            {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("20")}});
        server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-21-06-00-00\n");
        lockFile = server.root() + QStringLiteral("/program.lock");
    }

    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QStringList recordLines() const
    {
        return readTextFile(server.path(QStringLiteral("backupInfo.log"))).split('\n', Qt::SkipEmptyParts);
    }

    // The program with its clock from moment and the web service in state, once it takes requests.
    bool startProgram(const QString &moment, const char *state = "active")
    {
        services = std::make_unique<ServiceBus>(QString::fromLatin1(state));
        if (!services->isReady()) {
            ADD_FAILURE() << services->errorText().toStdString();
            return false;
        }
        ProgramOptions options;
        options.fakeStart = moment;
        options.systemBusAddress = services->address();
        options.lockFile = lockFile;
        program = std::make_unique<RunningProgram>(server, options);
        if (!program->start())
            return false;
        const QString socket = lockFile + QStringLiteral(".requests/socket");
        return waitUntil([&] { return QFileInfo(socket).exists(); }, kStartMs);
    }
    // The bus of the web service for a tool that runs without the program.
    bool startServices(const char *state)
    {
        services = std::make_unique<ServiceBus>(QString::fromLatin1(state));
        return services->isReady();
    }
    QProcessEnvironment toolEnvironment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("VARN_LOCK_FILE"), lockFile);
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), services->address());
        // The files' own times, not shifted by the faked clock, go into the backup's manifest.
        env.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
        return env;
    }
    ToolRun backupNow(const QStringList &arguments, const QString &moment = QString())
    {
        return runToolAt(server, QStringList{QStringLiteral("backup")} + arguments, moment,
                         toolEnvironment());
    }

    TempServer server;
    QString lockFile;
    std::unique_ptr<ServiceBus> services;
    std::unique_ptr<RunningProgram> program;
};

// unzip's own test of every entry of an archive.
bool unzipFindsWhole(const QString &archive, QString &said)
{
    QProcess unzip;
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    if (!unzip.waitForFinished(120000))
        return false;
    said = QString::fromUtf8(unzip.readAll());
    return unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
}

TEST_F(BackupNow, TheRunningProgramMakesItAndTheToolPrintsItsName)
{
    ASSERT_TRUE(startProgram(QStringLiteral("2024-05-21 10:15:00")));

    const ToolRun run = backupNow({QStringLiteral("--kind"), QStringLiteral("archive")});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err.toStdString();
    const QString name = run.out.trimmed();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^2024-05-21-10-1\\d-\\d\\d\\.bak$")).match(name).hasMatch())
        << name.toStdString();
    const QString archive = backupFolder() + QLatin1Char('/') + name;
    ASSERT_TRUE(QFileInfo(archive).isFile()) << "an archive, as asked, though BackupType says folder";
    QString said;
    EXPECT_TRUE(unzipFindsWhole(archive, said)) << said.toStdString();
    EXPECT_EQ(backupsIn(backupFolder()), QStringList{name});
    // Made by the program, recorded as its own backups are; the program runs on.
    const QString log = programLog(server);
    EXPECT_TRUE(log.contains(QStringLiteral("A backup was asked for now (archive)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("backupResult:1")));
    const QStringList lines = recordLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("2024-05-21-10-1"))) << lines.last().toStdString();
    EXPECT_TRUE(program->isRunning());
}

TEST_F(BackupNow, TheToolMakesItItselfWhenTheProgramDoesNotRun)
{
    ASSERT_TRUE(startServices("active"));

    const ToolRun run = backupNow({}, QStringLiteral("2024-05-21 10:15:00"));
    ASSERT_EQ(run.exitCode, kExitOk) << run.err.toStdString();
    const QString name = run.out.trimmed();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2024-05-21-10-15-\\d\\d\\.bak$")).match(name).hasMatch())
        << name.toStdString();
    // The configured kind, a folder, with the server's items in it as they are.
    const QString backup = backupFolder() + QLatin1Char('/') + name;
    ASSERT_TRUE(QFileInfo(backup).isDir());
    for (const char *item : {"VarnServerDB.db", "ocr", "report"}) {
        const QString relative = QString::fromLatin1(item);
        EXPECT_EQ(QFileInfo(backup + QLatin1Char('/') + relative).size(),
                  QFileInfo(server.path(relative)).size())
            << item;
    }
    // The same record and outcome a planned backup leaves.
    const QStringList lines = recordLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("2024-05-21-10-15-"))) << lines.last().toStdString();
    EXPECT_FALSE(QFileInfo(server.path(QStringLiteral("lastAttempt.txt"))).size() == 0);
    // The tool's verify finds it whole.
    const ToolRun verify = runToolAt(server, {QStringLiteral("verify"), name});
    EXPECT_EQ(verify.exitCode, 0) << verify.out.toStdString() << verify.err.toStdString();
}

// Nothing is made and nothing recorded; the exit code and the line say why, with or without the program.
struct RefusalCase
{
    const char *label;
    bool programRuns;
    const char *serviceState;
    bool attemptUnderWay; // another process holds the attempt lock
    bool folderIsAFile;   // a file stands where the backup folder should be
    int exitCode;
    const char *said;
};

class BackupNowRefused : public BackupNow, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(BackupNowRefused, NothingIsMade)
{
    const RefusalCase &c = GetParam();
    if (c.programRuns)
        ASSERT_TRUE(startProgram(QStringLiteral("2024-05-21 10:15:00"), c.serviceState));
    else
        ASSERT_TRUE(startServices(c.serviceState));
    // An attempt of another process: the lock of the program's copy under test.
    const QByteArray ownLock = qgetenv("VARN_LOCK_FILE");
    qputenv("VARN_LOCK_FILE", QFile::encodeName(lockFile));
    platform::MachineLock attempt("attempt");
    if (c.attemptUnderWay)
        ASSERT_EQ(attempt.tryLock(), platform::MachineLock::Taken);
    qputenv("VARN_LOCK_FILE", ownLock);
    if (c.folderIsAFile)
        makeTreeIn(server.root(), {QStringLiteral("backups")}, "a user's file");

    const ToolRun run = backupNow({}, c.programRuns ? QString() : QStringLiteral("2024-05-21 10:15:00"));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
    EXPECT_TRUE(backupsIn(backupFolder()).isEmpty());
    EXPECT_EQ(recordLines().size(), 1);

    // Once the other attempt has ended, a backup now is made.
    if (c.attemptUnderWay) {
        attempt.unlock();
        const ToolRun again =
            backupNow({}, c.programRuns ? QString() : QStringLiteral("2024-05-21 10:16:00"));
        EXPECT_EQ(again.exitCode, kExitOk) << again.err.toStdString();
        EXPECT_EQ(backupsIn(backupFolder()).size(), 1);
    }
    if (program)
        EXPECT_TRUE(program->isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupNowRefused,
    ::testing::Values(RefusalCase{"ServiceStoppedProgramRuns", true, "inactive", false, false,
                                  kExitServiceDown, "the web service VarnTomcat is not running"},
                      RefusalCase{"ServiceStoppedNoProgram", false, "inactive", false, false,
                                  kExitServiceDown, "the web service VarnTomcat is not running"},
                      RefusalCase{"AttemptUnderWayProgramRuns", true, "active", true, false, kExitBusy,
                                  "a backup is being made already"},
                      RefusalCase{"AttemptUnderWayNoProgram", false, "active", true, false, kExitBusy,
                                  "a backup is being made already"},
                      RefusalCase{"FolderIsAFileProgramRuns", true, "active", false, true, kExitDiskRefused,
                                  "is a file, not a folder"},
                      RefusalCase{"FolderIsAFileNoProgram", false, "active", false, true, kExitDiskRefused,
                                  "is a file, not a folder"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.label); });

// The program takes requests from its own account and the administrator only: the tool run as nobody is
// refused, and the program makes nothing.
TEST_F(BackupNow, AnAccountThatMayNotAdministerIsRefused)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run the program and the tool as different accounts";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    ASSERT_TRUE(startProgram(QStringLiteral("2024-05-21 10:15:00")));
    QTemporaryDir copies(QStringLiteral("/tmp/varn-nobody-XXXXXX"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    ASSERT_FALSE(copyTestFilesFor(copies.path(), env).isEmpty());
    const QProcessEnvironment extra = toolEnvironment();
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());

    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), copies.path() + QStringLiteral("/VarnBackupTool"),
                         QStringLiteral("backup")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_EQ(tool.exitCode(), kExitNotPermitted) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("may not ask the running program"))) << err.toStdString();
    EXPECT_TRUE(backupsIn(backupFolder()).isEmpty());
    EXPECT_EQ(recordLines().size(), 1);
    EXPECT_TRUE(program->isRunning());
}

// A backup asked for a minute before the planned one does not take its place: the planned backup of the
// day still runs.
TEST_F(BackupNow, ThePlannedBackupStillRunsThatDay)
{
    ASSERT_TRUE(startProgram(QStringLiteral("2024-05-21 22:59:40")));

    const ToolRun run = backupNow({});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("2024-05-21-22-59-"))) << run.out.toStdString();
    ASSERT_TRUE(waitUntil([&] { return recordLines().size() == 3; }, 90000))
        << programLog(server).toStdString();
    const QStringList backups = backupsIn(backupFolder());
    ASSERT_EQ(backups.size(), 2) << backups.join(' ').toStdString();
    EXPECT_TRUE(backups.last().startsWith(QStringLiteral("2024-05-21-23-00-")))
        << backups.last().toStdString();
    EXPECT_TRUE(programLog(server).contains(QStringLiteral("plan backup")));
}

} // namespace
