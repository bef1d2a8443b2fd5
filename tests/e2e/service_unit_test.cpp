// The package's systemd unit: systemd-analyze verify accepts it as installed, and its command line, run as
// the unit runs it (the unit's environment, an account that owns the server data folder and is not root,
// no display), backs up a sample server and ends cleanly on the service manager's stop signal, SIGTERM,
// leaving nothing half-written under a final name.

#include "BuiltPackage.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kUnitPath = QStringLiteral("/lib/systemd/system/varnserverautobackup.service");
const QString kNobody = QStringLiteral("65534");
const QRegularExpression kFinalName(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.bak$"));

// How the unit's [Service] section runs the program.
struct ServiceSettings
{
    QString user;
    QStringList environment; // NAME=value, in order
    QStringList execStart;   // program and arguments
};

ServiceSettings readServiceSettings(const QString &unitFile)
{
    ServiceSettings settings;
    QFile file(unitFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return settings;
    QTextStream in(&file);
    QString section;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            section = line;
            continue;
        }
        const int equals = line.indexOf('=');
        if (section != QStringLiteral("[Service]") || line.startsWith('#') || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QStringLiteral("User"))
            settings.user = value;
        else if (key == QStringLiteral("Environment"))
            settings.environment << QProcess::splitCommand(value);
        else if (key == QStringLiteral("ExecStart"))
            settings.execStart = QProcess::splitCommand(value);
    }
    return settings;
}

// TMPDIR of this process set to /tmp while the object lives: folders made meanwhile (the server, the
// bus) lie where the unprivileged account can reach them.
class TemporaryFolderInTmp
{
public:
    TemporaryFolderInTmp() : wasSet(qEnvironmentVariableIsSet("TMPDIR")), previous(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", "/tmp");
    }
    ~TemporaryFolderInTmp()
    {
        if (wasSet)
            qputenv("TMPDIR", previous);
        else
            qunsetenv("TMPDIR");
    }

private:
    bool wasSet;
    QByteArray previous;
};

// The server, its bus with the web service running, and the unit's program run against them.
class ServiceUnitTest : public testing::Test
{
protected:
    static void TearDownTestSuite() { BuiltPackage::release(); }

    void SetUp() override
    {
        BuiltPackage &package = BuiltPackage::instance();
        if (!package.failure.isEmpty())
            FAIL() << package.failure.constData();
        unit = readServiceSettings(package.installed(kUnitPath));
        ASSERT_FALSE(unit.execStart.isEmpty()) << "no ExecStart= in the installed unit";
    }

    // A sample server whose last success is days old (the program backs up at once), owned by the
    // account the program runs as; its web service runs.
    void prepareServer()
    {
        {
            TemporaryFolderInTmp inTmp;
            server = std::make_unique<TempServer>();
            bus = std::make_unique<ServiceBus>();
        }
        QString error;
        ASSERT_FALSE(fillSampleServer(*server, &error).projectGuids.isEmpty()) << error.toStdString();
        ASSERT_TRUE(QDir().mkpath(server->path(QStringLiteral("Log"))));
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_TRUE(QDir().mkpath(server->root() + QStringLiteral("/tmp")));
        server->writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
        server->writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                             {QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("03:00")},
                             {QStringLiteral("BackupAndRestoreOption/BackupType"), QStringLiteral("1")}});
        ASSERT_TRUE(bus->isReady()) << bus->errorText().toStdString();
    }

    // The unit's command line, as systemd starts it: a fresh environment with the unit's variables,
    // the unit's account (here nobody stands in for it when the test runs as root), no display. Only the
    // server, the bus, the lock file and the home folder are this test's.
    void startAsTheUnit()
    {
        if (::geteuid() == 0) {
            const CommandResult owned = runCommand(
                QStringLiteral("chown"), {QStringLiteral("-R"), kNobody + ':' + kNobody, server->root()});
            ASSERT_TRUE(owned.ok) << owned.output.constData();
            // The bus socket's folder: the account must reach the socket.
            const QString socket = bus->address().section(QStringLiteral("path="), 1).section(',', 0, 0);
            ASSERT_TRUE(QFile::setPermissions(QFileInfo(socket).path(),
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeOther));
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"),
                   QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        for (const QString &assignment : unit.environment)
            env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server->registryFile());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus->address());
        env.insert(QStringLiteral("VARN_LOCK_FILE"), server->root() + QStringLiteral("/service.lock"));
        env.insert(QStringLiteral("TMPDIR"), server->root() + QStringLiteral("/tmp"));

        QStringList command = unit.execStart;
        command.first() = BuiltPackage::instance().installed(command.first());
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            ASSERT_FALSE(setpriv.isEmpty()) << "setpriv (util-linux) is needed to run as another account";
            command = QStringList{setpriv, QStringLiteral("--reuid=") + kNobody,
                                  QStringLiteral("--regid=") + kNobody, QStringLiteral("--clear-groups")} +
                      command;
        }
        program = std::make_unique<QProcess>();
        program->setProcessEnvironment(env);
        program->start(command.first(), command.mid(1));
        ASSERT_TRUE(program->waitForStarted(10000)) << program->errorString().toStdString();
    }

    void TearDown() override
    {
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(10000);
        }
    }

    QString home() const { return server->root() + QStringLiteral("/home"); }
    QString backupFolder() const { return server->root() + QStringLiteral("/backups"); }
    QStringList backupEntries() const
    {
        return QDir(backupFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    int recordLines() const
    {
        return readTextFile(server->path(QStringLiteral("backupInfo.log")))
            .split('\n', Qt::SkipEmptyParts)
            .size();
    }
    QString log() const { return programLog(*server); }
    bool writesIntoBackupFolder() const { return writesBelow(program->processId(), backupFolder()); }
    bool stopAndWait(int timeoutMs)
    {
        return ::kill(static_cast<pid_t>(program->processId()), SIGTERM) == 0 &&
               program->waitForFinished(timeoutMs);
    }

    ServiceSettings unit;
    std::unique_ptr<TempServer> server;
    std::unique_ptr<ServiceBus> bus;
    std::unique_ptr<QProcess> program;
};

TEST_F(ServiceUnitTest, SystemdAnalyzeVerifyAcceptsTheInstalledUnit)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    ASSERT_FALSE(analyze.isEmpty()) << "systemd-analyze (package systemd) is not installed";
    // A copy whose ExecStart= names the unpacked program: verify checks that it exists and runs. The
    // targets it names come from this machine's systemd.
    const BuiltPackage &package = BuiltPackage::instance();
    QString text = readTextFile(package.installed(kUnitPath));
    const QString program = unit.execStart.first();
    ASSERT_TRUE(text.contains(QStringLiteral("ExecStart=") + program));
    text.replace(QStringLiteral("ExecStart=") + program,
                 QStringLiteral("ExecStart=") + package.installed(program));
    const QString copy = package.workPath(QStringLiteral("varnserverautobackup.service"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0);
    file.close();
    const CommandResult verified = runCommand(analyze, {QStringLiteral("verify"), copy});
    EXPECT_TRUE(verified.ok) << verified.output.constData();
    // Settings it cannot parse are only warned about: any output is a fault.
    EXPECT_TRUE(verified.output.trimmed().isEmpty()) << verified.output.constData();

    // A backup made as root leaves files the server cannot change: the unit names another account.
    EXPECT_FALSE(unit.user.isEmpty());
    EXPECT_NE(unit.user, QStringLiteral("root"));
    EXPECT_NE(unit.user, QStringLiteral("0"));
}

TEST_F(ServiceUnitTest, CommandLineBacksUpWithoutDesktopAndEndsCleanlyOnSigterm)
{
    prepareServer();
    ASSERT_FALSE(HasFatalFailure());
    startAsTheUnit();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(
        waitUntil([&] { return recordLines() == 2 || program->state() == QProcess::NotRunning; }, 120000))
        << log().toStdString();
    ASSERT_EQ(recordLines(), 2) << program->readAllStandardError().toStdString() << log().toStdString();
    const QStringList made = backupEntries().filter(kFinalName);
    EXPECT_EQ(made.size(), 1) << backupEntries().join(' ').toStdString();

    ASSERT_TRUE(stopAndWait(10000)) << "the program did not end on SIGTERM";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("The program has stopped"))) << text.toStdString();
    // The journal gets the log's lines from standard error.
    const QByteArray journal = program->readAllStandardError();
    EXPECT_TRUE(journal.contains("Start backup after power on")) << journal.constData();
    EXPECT_TRUE(journal.contains("backupResult:1")) << journal.constData();
    EXPECT_FALSE(text.contains(QStringLiteral("should run as the folder's owner"))) << text.toStdString();
    // No desktop: no autostart entry for a login to start a second copy with.
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/.config/autostart"))) << text.toStdString();
    EXPECT_EQ(backupEntries().filter(kFinalName), made);
}

// Run as another account than the folder's owner (here root beside nobody's folder), the service's
// program says so in its log, where the administrator looks first.
TEST_F(ServiceUnitTest, AnAccountThatDoesNotOwnTheServerFolderIsWarnedAbout)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the server folder to another account needs root";
    prepareServer();
    ASSERT_FALSE(HasFatalFailure());
    const CommandResult owned =
        runCommand(QStringLiteral("chown"), {QStringLiteral("-R"), kNobody + ':' + kNobody, server->root()});
    ASSERT_TRUE(owned.ok) << owned.output.constData();

    ProgramOptions options;
    options.program = BuiltPackage::instance().installed(unit.execStart.first());
    options.extra.insert(QStringLiteral("VARN_NO_DESKTOP"), QStringLiteral("1"));
    RunningProgram running(*server, options);
    ASSERT_TRUE(running.start());
    EXPECT_TRUE(waitUntil(
        [&] {
            return log().contains(QStringLiteral("Runs as uid 0, but the server data folder ") +
                                  server->serverPath() + QStringLiteral(" belongs to"));
        },
        10000))
        << log().toStdString();
}

// SIGTERM while the archive is written: the attempt ends (here it is whole and recorded) before the
// program exits; nothing unfinished stays and what has a final name reads back whole.
TEST_F(ServiceUnitTest, SigtermDuringABackupLeavesNothingHalfWrittenUnderAFinalName)
{
    prepareServer();
    ASSERT_FALSE(HasFatalFailure());
    // Enough data that the archive takes a while to write.
    QFile random(QStringLiteral("/dev/urandom"));
    ASSERT_TRUE(random.open(QIODevice::ReadOnly));
    for (int part = 0; part < 4; ++part)
        server->writeFile(QStringLiteral("ocr/big-%1.bin").arg(part), random.read(16 << 20));
    startAsTheUnit();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(waitUntil([&] { return writesIntoBackupFolder() || recordLines() == 2; }, 120000, 2))
        << log().toStdString();
    ASSERT_EQ(recordLines(), 1) << "the backup ended before the test saw it written";
    ASSERT_TRUE(stopAndWait(120000)) << "the program did not end on SIGTERM";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);

    const QStringList entries = backupEntries();
    EXPECT_TRUE(entries.filter(QStringLiteral(".unfinished")).isEmpty()) << entries.join(' ').toStdString();
    const QStringList made = entries.filter(kFinalName);
    // Each final name is a backup the program recorded and that reads back whole.
    EXPECT_EQ(recordLines(), 1 + made.size()) << log().toStdString();
    for (const QString &backup : made) {
        QProcess verify;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server->registryFile());
        verify.setProcessEnvironment(env);
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(BuiltPackage::instance().installed(QStringLiteral("/usr/bin/VarnBackupTool")),
                     {QStringLiteral("verify"), backup});
        ASSERT_TRUE(verify.waitForFinished(120000));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAll().toStdString();
    }
}

} // namespace
