// The Debian package, built from this build folder by CPack, unpacked into a throw-away root with
// dpkg -x, and the program from it started against a test server.

#include "BuiltPackage.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "TempServer.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One package and its unpacked root, shared by the tests of this file.
class PackageTest : public testing::Test
{
protected:
    static void TearDownTestSuite() { BuiltPackage::release(); }
    void SetUp() override
    {
        if (!package().failure.isEmpty())
            FAIL() << package().failure.constData();
    }
    static BuiltPackage &package() { return BuiltPackage::instance(); }
    static QString installed(const QString &path) { return package().installed(path); }
};

TEST_F(PackageTest, HoldsTheProgramItsTranslationTheKeeperTheDocsAndTheSampleRegistry)
{
    const QString programDir = installed("/usr/lib/varnserverautobackup");
    QStringList programs = {"VarnServerAutoBackup"};
    if (QFileInfo::exists(VARN_BINARY_DIR "/VarnBackupTool"))
        programs << "VarnBackupTool";
    for (const QString &program : programs) {
        const QFileInfo link(installed("/usr/bin/" + program));
        EXPECT_TRUE(link.isSymLink()) << qPrintable(program);
        EXPECT_EQ(link.canonicalFilePath(), QFileInfo(programDir + "/" + program).canonicalFilePath())
            << qPrintable(program);
        EXPECT_TRUE(QFileInfo(programDir + "/" + program).isExecutable()) << qPrintable(program);
    }
    // The program loads its translation from beside its own (resolved) path.
    EXPECT_TRUE(QFileInfo(programDir + "/VarnUIStyle_en_US.qm").size() > 0);
    // The programs find the process keeper there too, and it runs what it is given.
    QProcess keeper;
    keeper.start(programDir + "/varn-process-keeper", {"/bin/sh", "-c", "exit 7"});
    EXPECT_TRUE(keeper.waitForFinished(10000) && keeper.exitStatus() == QProcess::NormalExit &&
                keeper.exitCode() == 7)
        << keeper.errorString().toStdString();
    EXPECT_TRUE(QFileInfo(installed("/usr/share/doc/varnserverautobackup/README.md")).size() > 0);
    // The README's links lead into docs/, which goes beside it.
    const QStringList docs = QDir(VARN_SOURCE_DIR "/docs").entryList({"*.md"}, QDir::Files);
    EXPECT_FALSE(docs.isEmpty());
    for (const QString &doc : docs)
        EXPECT_TRUE(QFileInfo(installed("/usr/share/doc/varnserverautobackup/docs/" + doc)).size() > 0)
            << qPrintable(doc);
    EXPECT_TRUE(QFileInfo(installed("/etc/Lumarik/registry.ini")).size() > 0);
}

TEST_F(PackageTest, ControlDataNamesTheSharedLibrariesAndMarksTheRegistryAsConffile)
{
    const CommandResult depends = runCommand("dpkg-deb", {"-f", package().deb, "Depends"});
    ASSERT_TRUE(depends.ok) << depends.output.constData();
    for (const char *library : {"libqt5core5a", "libqt5widgets5", "libqt5sql5", "libqt5dbus5", "liblog4cplus",
                                "libzip4", "libsqlite3-0", "zlib1g", "libc6"})
        EXPECT_TRUE(depends.output.contains(library))
            << library << " missing in: " << depends.output.constData();

    const QString control = package().workPath("control");
    ASSERT_TRUE(runCommand("dpkg-deb", {"-e", package().deb, control}).ok);
    QFile conffiles(control + "/conffiles");
    ASSERT_TRUE(conffiles.open(QIODevice::ReadOnly));
    EXPECT_EQ(conffiles.readAll().trimmed(), QByteArray("/etc/Lumarik/registry.ini"));
}

// Installed twice with dpkg into a root of its own: the administrator's edit of the sample survives.
TEST_F(PackageTest, InstallingAgainKeepsTheEditedRegistryFile)
{
    const QString root = package().workPath("dpkg-root");
    for (const char *folder : {"/var/lib/dpkg/updates", "/var/lib/dpkg/info"})
        ASSERT_TRUE(QDir().mkpath(root + folder));
    QFile status(root + "/var/lib/dpkg/status");
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    status.close();
    // No dependencies in that root, and nothing written to the machine's dpkg log.
    const QStringList install = {"--root=" + root,   "--log=/dev/null", "--force-depends",
                                 "--force-not-root", "--force-confold", "-i",
                                 package().deb};

    const CommandResult first = runCommand("dpkg", install);
    ASSERT_TRUE(first.ok) << first.output.constData();
    QFile registry(root + "/etc/Lumarik/registry.ini");
    ASSERT_TRUE(registry.open(QIODevice::Append));
    registry.write("Common Documents=/srv/elsewhere\n");
    registry.close();

    const CommandResult again = runCommand("dpkg", install);
    ASSERT_TRUE(again.ok) << again.output.constData();
    EXPECT_TRUE(readTextFile(registry.fileName()).endsWith("Common Documents=/srv/elsewhere\n"));
    EXPECT_FALSE(QFileInfo::exists(registry.fileName() + ".dpkg-new"));
}

TEST_F(PackageTest, InstalledProgramStartsWithTheSampleRegistryAndReloadsSettings)
{
    TempServer server;
    QDir().mkpath(server.path("Log"));
    // The administrator's edit of the sample: the server's documents folder is elsewhere.
    QFile sample(installed("/etc/Lumarik/registry.ini"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    QByteArray registry = sample.readAll();
    ASSERT_TRUE(registry.contains("Common Documents=/srv/public"));
    registry.replace("Common Documents=/srv/public", "Common Documents=" + server.commonDocuments().toUtf8());
    const QString registryFile = server.root() + "/edited-registry.ini";
    QFile edited(registryFile);
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly) && edited.write(registry) == registry.size());
    edited.close();

    ProgramOptions options;
    options.program = installed("/usr/bin/VarnServerAutoBackup");
    options.extra.insert("VARN_REGISTRY_FILE", registryFile);
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());

    const QDir logs(server.path("Log"));
    ASSERT_TRUE(
        waitUntil([&] { return !logs.entryList({"AutoBackupLog*.log"}, QDir::Files).isEmpty(); }, 10000))
        << program.standardError().constData();
    const QString log = logs.filePath(logs.entryList({"AutoBackupLog*.log"}, QDir::Files).first());
    // The log file is named first thing; a save before the watch begins would go unnoticed.
    ASSERT_TRUE(waitUntil([&] { return watchesWithInotify(program.pid()); }, 10000))
        << program.standardError().constData();
    server.writeConfig({{"BackUpParameters/backuptime", "06:15"}});
    EXPECT_TRUE(
        waitUntil([&] { return readTextFile(log).contains("INFO Modified: serverconfig.ini"); }, 15000))
        << qPrintable(readTextFile(log));
    EXPECT_TRUE(program.isRunning());

    // It registered itself for the session under its installed path.
    const QString entry = readTextFile(program.configHome() + "/autostart/VarnServerAutoBackup.desktop");
    EXPECT_TRUE(entry.contains(
        QFileInfo(installed("/usr/lib/varnserverautobackup/VarnServerAutoBackup")).canonicalFilePath()))
        << qPrintable(entry);
}

} // namespace
