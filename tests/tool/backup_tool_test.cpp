// VarnBackupTool as the administrator runs it, on backups the worker made of a sample server: list,
// verify, restore (with the web service on a private bus) and status under a faked clock. unzip, diff
// and Python's zipfile are the independent judges.

#include "../shared/EngineTestSupport.h"
#include "ArchiveDamage.h"
#include "FakeSystemd.h"
#include "FileFlipper.h"
#include "PrivateBus.h"
#include "PrivateMounts.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "TestFiles.h"
#include "Unprivileged.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupVerifier.h"
#include "VarnOffsiteState.h"
#include "VarnRestoreWriter.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kind of a backup does not show in its name: both end in .bak, and the tampering tests even
// put an archive under kFolderName. The archive's date is one day later, so a listing with the
// newest first has to show it before the folder backup.
const QString kArchiveName = QStringLiteral("2024-05-21-23-00-01.bak");
const QString kFolderName = QStringLiteral("2024-05-20-23-00-01.bak");
// Paths relative to the server folder, and also the names of the items at the top of a backup. The
// database must stay last: the test of odd names and links drops it with mid(0, size - 1) because
// it cannot be compared byte for byte.
const QStringList kItems{"projects", "ocr", "report", "etender", "pgsql", "VarnServerDB.db"};

struct ToolRun
{
    // Stays -1 when the tool crashed or was killed by a signal. The tests compare with 0 to 4, so
    // a crash can never pass for an expected refusal.
    int exitCode = -1;
    QString out;
    QString err;
};

// Each test gets its own server, temporary folder and bus address. runTool starts the real program
// as a child process, while some tests call varnrestore or VarnBackupVerifier directly to reach
// code behind the checks the program makes first. Exit codes seen here for verify and restore: 0
// done, 1 damage, 2 refused or wrongly called, 4 whole but with a warning. status uses the 0 to 3
// of monitoring plugins.
class Tool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.install();
        QString error;
        // A fatal failure here keeps googletest from running the test body, so no test judges the
        // tool on a server without projects.
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        // The later calls of writeConfig in the tests pass the backup path again beside their own
        // settings, so no test depends on whether an earlier setting survives a new call. Keep to
        // that when adding one.
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()}});
        QDir().mkpath(backupFolder());
    }

    // Below the test's root but beside the server folder. Tests can therefore list the server's
    // tree and the backups' tree separately and see which of the two a run has changed.
    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QString backup(const QString &name) const { return backupFolder() + QLatin1Char('/') + name; }

    // A backup of the sample server made by the worker; archive or folder.
    void makeBackup(const QString &name, bool archive)
    {
        // The type is read from the configuration, not passed to the worker: 1 makes an archive, 2
        // a folder. It has to be written before the worker runs, and a test that needs other
        // settings for the tool writes them after its last makeBackup.
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackupAndRestoreOption/BackupType"),
                             archive ? QStringLiteral("1") : QStringLiteral("2")}});
        QString target = backup(name);
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test
        // goes on without the backup, so later failures in the same test may just follow from this
        // one.
        ASSERT_TRUE(worker.backup(target));
    }

    // The backup folder holds the backup whose success the record's last line names: begun a minute
    // before it ended.
    void keepBackupOfTheLastLine(const QByteArray &record)
    {
        // Trimming first removes the final newline; without it the last element of the split would
        // be empty and no date would ever be read.
        const QList<QByteArray> lines = record.trimmed().split('\n');
        const QDateTime ended =
            QDateTime::fromString(QString::fromLatin1(lines.last()), QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
        // A last line of 2024-05-21-02-00-00 gives 2024-05-21-01-59-00.bak with a single page in
        // it, and that page is the whole size that the status cases expect as size=4B. A line that
        // is no date, such as "edited by hand", makes no backup.
        if (ended.isValid())
            makeTreeIn(backupFolder(), {ended.addSecs(-60).toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")) +
                                        ".bak/ocr/page.txt"});
    }

    // `status` with the tool's clock at 2024-05-21 12:00 (libfaketime).
    ToolRun statusAtNoonOfTheTwentyFirst()
    {
        // Only the child process gets these variables. The clock of the test process stays real,
        // so dates are written out in the tests and not computed from the current time.
        QProcessEnvironment clock;
        clock.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
        clock.insert(QStringLiteral("FAKETIME"), QStringLiteral("@2024-05-21 12:00:00"));
        // Numbers for monitoring systems are in the C locale whatever the user's is.
        clock.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        // LC_ALL overrides LANG and the single LC_ variables, so a setting inherited from whoever
        // runs the tests cannot bring the C locale back and hide a number written the German way.
        clock.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        // A sanitizer build must accept the preloaded clock library ahead of its own runtime.
        clock.insert(QStringLiteral("ASAN_OPTIONS"),
                     qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        return runTool({QStringLiteral("status")}, clock);
    }

    // The tool's environment: this test's server, temporary folder and bus.
    QProcessEnvironment toolEnvironment(const QProcessEnvironment &extra = QProcessEnvironment()) const
    {
        // Starts from the environment of the test process, so paths and sanitizer settings reach
        // the tool, and then replaces what would tie it to the machine it runs on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        // Until startService has run there is no bus at all: the address leads to no socket, so
        // the tool cannot ask the systemd of the machine. status then reports the web service as
        // unknown.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   busAddress.isEmpty() ? QStringLiteral("unix:path=/nonexistent") : busAddress);
        // The extra variables come last so that they win over the ones above. The tests with a
        // small volume rely on this to put their own TMPDIR in place of the fixture's.
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        return env;
    }

    // Runs the tool to its end, for at most 120000 ms, and reads its output afterwards. Standard
    // output and standard error are kept apart because the tests require reports on the one and a
    // single error line on the other. A test that has to interfere while the tool runs needs its
    // own QProcess with toolEnvironment.
    ToolRun runTool(const QStringList &arguments, const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcess tool;
        tool.setProcessEnvironment(toolEnvironment(extra));
        tool.start(toolUnderTest(), arguments);
        tool.waitForFinished(120000);
        // exitCode() means nothing after a crash, so it is replaced by -1 unless the process ended
        // by itself.
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromUtf8(tool.readAllStandardOutput()),
                QString::fromUtf8(tool.readAllStandardError())};
    }

    // The web service in state on a private bus that the tool asks.
    void startService(const char *state)
    {
        // The order matters: the fake systemd needs the address of a bus that exists, its unit
        // state is set before it starts answering, and busAddress is filled last. When the ASSERT
        // fails, the address stays empty and the tool is still kept away from the system bus. Call
        // this before runTool, which reads the address when it builds the environment.
        bus = std::make_unique<PrivateBus>();
        systemd = std::make_unique<FakeSystemd>(bus->address());
        systemd->setUnitState(QStringLiteral("VarnTomcat.service"), QString::fromLatin1(state));
        ASSERT_TRUE(bus->isRunning() && systemd->start()) << systemd->errorText().toStdString();
        busAddress = bus->address();
    }

    // "diff -r" of two trees; empty when they are the same.
    static QString differences(const QString &a, const QString &b)
    {
        // diff -r compares contents and reports entries present on one side only, but not modes or
        // owners; tests that care about modes use modeOf. It also follows links, so a test about
        // links passes --no-dereference itself.
        return runProgram(QStringLiteral("diff"), {QStringLiteral("-r"), a, b});
    }

    // Takes a snapshot of the items for a later comparison. The label must be new within a test:
    // cp -a onto a folder that already exists would put the copy inside it, as in before/ocr/ocr.
    // Files beside the items, such as the database's write-ahead log, are not included.
    QString copyOfItems(const QString &label)
    {
        const QString copy = server.root() + QLatin1Char('/') + label;
        QDir().mkpath(copy);
        for (const QString &item : kItems)
            runProgram(QStringLiteral("cp"),
                       {QStringLiteral("-a"), server.path(item), copy + QLatin1Char('/') + item});
        return copy;
    }

    const QString logFile = engineLogFile();
    TempServer server;
    PrivateTempPath temp;
    // Declared before systemd on purpose: members are destroyed in reverse order, so the fake
    // service goes while the bus it is connected to still exists.
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeSystemd> systemd;
    QString busAddress;
};

// ---- help and wrong use ----

TEST_F(Tool, EveryVerbExplainsItselfAndWrongUseIsOneLineOnStandardError)
{
    // No service is started for any of these calls, so the help has to work without a bus to ask.
    for (const QString verb : {"list", "verify", "restore", "status"}) {
        const ToolRun help = runTool({verb, QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0) << verb.toStdString();
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: VarnBackupTool ") + verb))
            << help.out.toStdString();
    }
    EXPECT_EQ(runTool({QStringLiteral("--help")}).exitCode, 0);
    // An unknown verb, an unknown option, a backup that does not exist and a missing argument. A
    // missing backup counts as wrong use with code 2 and not as damage with code 1, so a script
    // can tell a typing error from a broken backup.
    for (const QStringList &wrong : {QStringList{"frobnicate"}, QStringList{"list", "--bogus"},
                                     QStringList{"verify", "no-such.bak"}, QStringList{"restore"}}) {
        const ToolRun run = runTool(wrong);
        EXPECT_EQ(run.exitCode, 2) << wrong.join(' ').toStdString();
        // Exactly one newline: the message has to end its line, and no usage text may follow it.
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("VarnBackupTool: "))) << run.err.toStdString();
    }
}

// ---- list ----

TEST_F(Tool, ListShowsEveryBackupNewestFirstWithItsKindSizeAndCompleteness)
{
    // The backups are made against the order of their names: the archive of the 21st first, the
    // folder of the 20th after it. Sorting by file time would put the folder first, so the
    // expected rows prove that the name decides.
    makeBackup(kArchiveName, true);
    makeBackup(kFolderName, false);
    writeBytes(backup(QStringLiteral("2024-05-22-23-00-01.bak.unfinished")), "part");
    // This file ends in .bak but has no time in its name. It is absent from the expected rows,
    // whereas the unfinished backup of the 22nd is listed, at the top and as incomplete.
    writeBytes(backup(QStringLiteral("notes.bak")), "a user's own file");
    // Two successes are recorded, and the one on the last line has to be reported.
    server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-20-23-04-00\n2024-05-21-23-05-17\n");

    const ToolRun run = runTool({QStringLiteral("list"), QStringLiteral("--json")});

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject document = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(document.value("lastSuccess").toString(), QStringLiteral("2024-05-21-23-05-17"));
    EXPECT_EQ(document.value("backupFolder").toString(), backupFolder());
    QStringList rows;
    for (const QJsonValue &value : document.value("backups").toArray()) {
        const QJsonObject b = value.toObject();
        rows << QStringLiteral("%1 %2 %3")
                    .arg(b.value("name").toString(), b.value("kind").toString(),
                         b.value("complete").toBool() ? "complete" : "incomplete");
        if (b.value("name").toString() == kArchiveName) {
            // Numbers in JSON are read as doubles, hence the conversion. A double holds whole
            // numbers exactly up to 2 to the power of 53, so the comparison with the file size is
            // exact.
            EXPECT_EQ(b.value("size").toDouble(), double(QFileInfo(backup(kArchiveName)).size()));
        }
    }
    EXPECT_EQ(rows, (QStringList{"2024-05-22-23-00-01.bak.unfinished archive incomplete",
                                 kArchiveName + " archive complete", kFolderName + " folder complete"}));

    // The pattern expects the size in KiB, so the sample server has to stay small enough for its
    // archive to be shown in that unit.
    const ToolRun text = runTool({QStringLiteral("list")});
    EXPECT_TRUE(text.out.contains(QRegularExpression(kArchiveName + R"(\s+archive\s+[\d.]+ KiB\s+complete)")))
        << text.out.toStdString();
    EXPECT_TRUE(
        text.out.contains(QStringLiteral("Last success recorded in backupInfo.log: 2024-05-21-23-05-17")));
}

// ---- verify ----

TEST_F(Tool, VerifyExitsZeroForWholeBackupsAndOneNamingEachDamagedEntry)
{
    makeBackup(kArchiveName, true);
    makeBackup(kFolderName, false);

    // The undamaged run comes first: it shows that the damage reported further down is due to the
    // flipped bytes and not to the way the worker writes its backups.
    ToolRun run = runTool({QStringLiteral("verify"), QStringLiteral("--all")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(kArchiveName + QStringLiteral(": OK"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(kFolderName + QStringLiteral(": OK")));
    EXPECT_TRUE(run.err.isEmpty()) << "no progress bar when the output is no terminal: "
                                   << run.err.toStdString();

    // Two entries are damaged so that the test can tell a verify that goes through the whole
    // archive from one that stops at the first problem. Both names have to appear in the one
    // report.
    ASSERT_TRUE(flipByteInEntry(backup(kArchiveName), QStringLiteral("ocr/scan-0001.txt")));
    ASSERT_TRUE(flipByteInEntry(backup(kArchiveName), QStringLiteral("etender/offer.xml")));
    run = runTool({QStringLiteral("verify"), kArchiveName});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(kArchiveName + QStringLiteral(": DAMAGED")));
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("\n  ocr/scan-0001.txt: .*CRC"))))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\n  etender/offer.xml: "))) << run.out.toStdString();

    // The exit code is that of the worst backup, yet the whole folder backup still gets its OK
    // line: a damaged archive does not end the run over the others.
    run = runTool({QStringLiteral("verify"), QStringLiteral("--all")});
    EXPECT_EQ(run.exitCode, 1) << "one damaged backup among whole ones";
    EXPECT_TRUE(run.out.contains(kFolderName + QStringLiteral(": OK")));
}

// ---- restore ----

struct RestoreCase
{
    // Becomes part of the test's name. googletest accepts letters, digits and underscores there,
    // and two cases of one suite may not share a label.
    const char *label;
    bool archive;
};

// Each TEST_P of this suite runs once on an archive and once on a folder backup. The cases are
// instantiated further down, after the last of these tests.
class RestoreRoundTrip : public Tool, public ::testing::WithParamInterface<RestoreCase>
{
};

TEST_P(RestoreRoundTrip, BringsBackTheBackupAndKeepsTheReplacedItemsAside)
{
    const QString name = GetParam().archive ? kArchiveName : kFolderName;
    makeBackup(name, GetParam().archive);
    // What the backup holds, as an independent reader sees it.
    QString expected = backup(name);
    // A folder backup can be compared as it stands. An archive is unpacked by unzip first, so that
    // the tool's own reader is not the judge of its own work.
    if (GetParam().archive) {
        expected = server.root() + QStringLiteral("/unzipped");
        runProgram(QStringLiteral("unzip"),
                   {QStringLiteral("-q"), backup(name), QStringLiteral("-d"), expected});
    }
    // The server goes on working after the backup.
    server.writeFile(QStringLiteral("ocr/scan-0001.txt"), "changed");
    // Together with the lines around it this covers the three ways the data can move on: a file
    // changed, one deleted and one added. A restore that merely copied over the current items
    // would leave new-since.txt in place.
    QFile::remove(server.path(QStringLiteral("report/2024/summary.txt")));
    server.writeFile(QStringLiteral("projects/new-since.txt"), "new");
    // SQLite replays a write-ahead log it finds under the database's name. Left beside the
    // restored database, this one would belong to a different file, so the restore has to set it
    // aside with the items.
    server.writeFile(QStringLiteral("VarnServerDB.db-wal"), "a log that belongs to the current database");
    const QString before = copyOfItems(QStringLiteral("before-restore"));
    // copyOfItems takes just the six items, so the log is added by hand. Without it the comparison
    // of the whole set-aside folder below would report an extra file.
    QFile::copy(server.path(QStringLiteral("VarnServerDB.db-wal")),
                before + QStringLiteral("/VarnServerDB.db-wal"));
    // The restore goes into the server itself, which the tool does only after systemd has said
    // that the web service is stopped.
    startService("inactive");

    const ToolRun run = runTool({QStringLiteral("restore"), name});

    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    for (const QString &item : kItems)
        EXPECT_EQ(differences(expected + '/' + item, server.path(item)).toStdString(), "")
            << item.toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("VarnServerDB.db-wal"))));
    // The folder's name is not known beforehand, so it is read from the sentence the administrator
    // sees. This also proves that the sentence gives the real path.
    const QRegularExpressionMatch aside =
        QRegularExpression(QStringLiteral("The items it replaced are in (.+) \\(this tool")).match(run.out);
    ASSERT_TRUE(aside.hasMatch()) << run.out.toStdString();
    EXPECT_TRUE(aside.captured(1).startsWith(server.path(QStringLiteral("BeforeRestore-"))));
    // Compares the folder as a whole instead of item by item, so something missing from it and
    // something extra in it both show.
    EXPECT_EQ(differences(before, aside.captured(1)).toStdString(), "");
    EXPECT_EQ(QDir(server.serverPath()).entryList({QStringLiteral("RestoreInProgress-*")}, QDir::AllEntries),
              QStringList());
    EXPECT_EQ(sqliteAnswer(server.path(QStringLiteral("VarnServerDB.db")),
                           QStringLiteral("PRAGMA integrity_check")),
              QStringLiteral("ok"));
}

// A restore killed while it moves the items leaves the server a mix of old and new; the next run of the
// tool finishes it: every restored item in place, every replaced one set aside, nothing left over.
TEST_F(Tool, ARestoreKilledWhileItMovesIsFinishedByTheNextRun)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    const QString setsid = QStandardPaths::findExecutable(QStringLiteral("setsid"));
    if (strace.isEmpty() || setsid.isEmpty())
        GTEST_SKIP() << "needs strace and setsid (scripts/setup installs them)";
    makeBackup(kArchiveName, true);
    const QString expected = server.root() + QStringLiteral("/unzipped");
    runProgram(QStringLiteral("unzip"),
               {QStringLiteral("-q"), backup(kArchiveName), QStringLiteral("-d"), expected});
    server.writeFile(QStringLiteral("ocr/scan-0001.txt"), "changed");
    server.writeFile(QStringLiteral("projects/new-since.txt"), "new");
    // Taken after the changes, since this is the state that has to be found complete in the
    // set-aside folder at the end.
    const QString before = copyOfItems(QStringLiteral("before-restore"));
    startService("inactive");

    // Every rename takes half a second, so that the kill lands between two moves.
    QProcess slowed;
    // runTool would block until the tool ends. This run has to be watched and killed half-way, so
    // it gets its own process with the same environment.
    slowed.setProcessEnvironment(toolEnvironment());
    // setsid makes strace the leader of a new process group whose number is the process id that
    // QProcess knows. The kill with the negative id below then hits strace and the tool together;
    // killing strace alone would let the tool run on and finish its moves. The delay is given in
    // microseconds: 500000 is half a second before each rename.
    slowed.start(setsid, {strace, QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                          QStringLiteral("/dev/null"), QStringLiteral("-e"),
                          QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
                          QStringLiteral("inject=rename,renameat,renameat2:delay_enter=500000"),
                          QStringLiteral(VARN_TOOL_PATH), QStringLiteral("restore"), kArchiveName});
    ASSERT_TRUE(slowed.waitForStarted());
    const QString serverPath = server.serverPath();
    // True once two entries lie in the set-aside folder. There are six items to move, so at half a
    // second per rename the greater part of the work is still ahead when the kill comes.
    auto movedAside = [&] {
        const QStringList asides =
            QDir(serverPath)
                .entryList({QStringLiteral("BeforeRestore-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        return !asides.isEmpty() && QDir(serverPath + '/' + asides.first())
                                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                            .size() >= 2;
    };
    ASSERT_TRUE(waitUntil(movedAside, 60000)) << slowed.readAllStandardError().toStdString();
    ::kill(-static_cast<pid_t>(slowed.processId()), SIGKILL);
    // Waits for the killed process to be gone before its output and folders are examined, so that
    // nothing changes under the checks.
    slowed.waitForFinished(10000);
    // SIGKILL discards whatever the tool had not yet written out. Finding the sentence here proves
    // that it left the process before the kill, so an administrator would have seen it too.
    EXPECT_TRUE(
        QString::fromUtf8(slowed.readAllStandardOutput()).contains(QStringLiteral("being moved aside into")))
        << "where the current items go is said before they move";
    // The leftover folder shows that the restore really was interrupted. Without this check the
    // test could pass on a restore that had simply finished.
    ASSERT_EQ(QDir(serverPath).entryList({QStringLiteral("RestoreInProgress-*")}, QDir::Dirs).size(), 1)
        << "killed inside its move window";

    // The second run restores to a different folder, which by itself leaves the server alone. The
    // repair of the server below can therefore only come from the tool noticing the interrupted
    // restore.
    const ToolRun again = runTool({QStringLiteral("restore"), kArchiveName, QStringLiteral("--to"),
                                   server.root() + QStringLiteral("/again")});

    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("finished a restore stopped half-way")))
        << again.out.toStdString();
    for (const QString &item : kItems)
        EXPECT_EQ(differences(expected + '/' + item, server.path(item)).toStdString(), "")
            << item.toStdString();
    // One folder, not two: the remaining items have to join those moved before the kill. A second
    // set-aside folder would split the old state over two places.
    const QStringList asides = QDir(serverPath).entryList({QStringLiteral("BeforeRestore-*")}, QDir::Dirs);
    ASSERT_EQ(asides.size(), 1);
    EXPECT_EQ(differences(before, serverPath + '/' + asides.first()).toStdString(), "") << "nothing lost";
    EXPECT_EQ(QDir(serverPath).entryList({QStringLiteral("RestoreInProgress-*")}, QDir::AllEntries),
              QStringList());
}

// A server whose own database was already damaged is still backed up whole: verify warns with an exit
// code of its own, and a restore gives back every item, the database as it was backed up.
TEST_P(RestoreRoundTrip, ABackupOfAnAlreadyDamagedDatabaseWarnsAndRestoresEveryItem)
{
    // The text replaces the database before the backup is made, and makeBackup requires success: a
    // damaged source does not stop the worker from backing up the rest.
    const QString name = GetParam().archive ? kArchiveName : kFolderName;
    const QByteArray damaged = "this is not an SQLite database, just text";
    server.writeFile(QStringLiteral("VarnServerDB.db"), damaged);
    makeBackup(name, GetParam().archive);

    // Code 4 lies between the others: the backup is a faithful copy, so it is not 1, but the
    // administrator should still hear about the database, so it is not 0.
    const ToolRun verify = runTool({QStringLiteral("verify"), name});
    EXPECT_EQ(verify.exitCode, 4) << verify.out.toStdString() << verify.err.toStdString();
    EXPECT_TRUE(
        verify.out.contains(QStringLiteral("warning: VarnServerDB.db: the server's project database was "
                                           "already damaged")))
        << verify.out.toStdString();

    const QString target = server.root() + QStringLiteral("/restored");
    const ToolRun run = runTool({QStringLiteral("restore"), name, QStringLiteral("--to"), target});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Warning: VarnServerDB.db"))) << run.out.toStdString();
    // Nothing has changed on the server since the backup, so its items serve directly as the
    // expected result, damaged database included.
    for (const QString &item : kItems)
        EXPECT_EQ(differences(server.path(item), target + '/' + item).toStdString(), "")
            << item.toStdString();
}

TEST_P(RestoreRoundTrip, IntoAnotherFolderThatMustBeNewOrEmpty)
{
    const QString name = GetParam().archive ? kArchiveName : kFolderName;
    makeBackup(name, GetParam().archive);
    // Neither elsewhere nor new exists, so the tool has to create the parent folder as well. No
    // service is started either: a restore beside the server works without an answer from systemd.
    const QString target = server.root() + QStringLiteral("/elsewhere/new");
    const QStringList serverBefore = listTree(server.serverPath());

    ToolRun run = runTool({QStringLiteral("restore"), name, QStringLiteral("--to"), target});

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(listTree(server.serverPath()), serverBefore) << "the server's data is not touched";
    // Restoring twice into separate folders shows that the result does not depend on the run. It
    // also gives something to compare with for both kinds of backup, without unzip.
    const QString verifyCopy = server.root() + QStringLiteral("/second");
    ASSERT_EQ(runTool({QStringLiteral("restore"), name, QStringLiteral("--to"), verifyCopy}).exitCode, 0);
    EXPECT_EQ(differences(target, verifyCopy).toStdString(), "");
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/VarnServerDB.db")).isFile());

    // The first target is now full, so the same command that succeeded before has to be refused as
    // wrong use.
    run = runTool({QStringLiteral("restore"), name, QStringLiteral("--to"), target});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("choose a new or empty folder with --to")))
        << run.err.toStdString();
}

// Items written among the backups would change what they hold (a folder backup with an entry of the
// restore's is no longer shaped as one) and be taken by retention: such a target is refused, however the
// path reaches it. A folder beside the backup folder whose name begins with its name is not among them.
struct RestoreTargetCase
{
    const char *label;
    const char *target; // below the test's root; {backup} is the folder backup's name
    int exitCode;
    // Doubles as the switch of the test: a null pointer means that the restore must go through,
    // and the checks on the error line and the untouched backups are then left out.
    const char *refusal; // in the one error line; null when restored
};

class RestoreTarget : public Tool, public ::testing::WithParamInterface<RestoreTargetCase>
{
};

TEST_P(RestoreTarget, AmongTheBackupsIsRefusedAndTheBackupsStayAsTheyWere)
{
    makeBackup(kFolderName, false);
    // The empty folder meets the rule that a target must be new or empty, so a refusal can only be
    // due to where it lies.
    ASSERT_TRUE(QDir().mkpath(backupFolder() + QStringLiteral("/empty")));
    ASSERT_TRUE(QFile::link(backupFolder(), server.root() + QStringLiteral("/link-to-backups")));
    ASSERT_TRUE(QFile::link(backup(kFolderName), server.root() + QStringLiteral("/link-to-backup")));
    // For example "backups/{backup}/restored" becomes backups/2024-05-20-23-00-01.bak/restored
    // below the test's root.
    const QString target = server.root() + QLatin1Char('/') +
                           QString::fromLatin1(GetParam().target).replace("{backup}", kFolderName);
    // Listed after the set-up, because the empty folder made above is part of the state that must
    // not change.
    const QStringList before = listTree(backupFolder());

    const ToolRun run = runTool({QStringLiteral("restore"), kFolderName, QStringLiteral("--to"), target});

    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out.toStdString() << run.err.toStdString();
    if (!GetParam().refusal) {
        EXPECT_TRUE(QFileInfo(target + QStringLiteral("/VarnServerDB.db")).isFile());
        return;
    }
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(GetParam().refusal))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("choose a folder outside the backup folder with --to")))
        << run.err.toStdString();
    EXPECT_EQ(listTree(backupFolder()), before);
    // A folder backup is judged by its shape too, so even an empty folder left behind by a refused
    // restore would show here.
    EXPECT_EQ(runTool({QStringLiteral("verify"), kFolderName}).exitCode, 0);
}

// The cases through links have paths that do not mention the backup folder, so they pass only when
// the path is resolved before it is compared. The last case is the opposite trap: backups-restored
// begins with the text "backups" without lying inside that folder, so a plain comparison of
// beginnings would refuse it.
INSTANTIATE_TEST_SUITE_P(
    Targets, RestoreTarget,
    ::testing::Values(
        RestoreTargetCase{"ANewFolderInTheBackupFolder", "backups/restored", 2, "inside the backup folder"},
        RestoreTargetCase{"AnEmptyFolderInTheBackupFolder", "backups/empty", 2, "inside the backup folder"},
        RestoreTargetCase{"ANewFolderInsideABackup", "backups/{backup}/restored", 2, "inside the backup "},
        RestoreTargetCase{"ThroughALinkToTheBackupFolder", "link-to-backups/restored", 2,
                          "inside the backup folder"},
        RestoreTargetCase{"ThroughALinkToABackup", "link-to-backup/restored", 2, "inside the backup "},
        RestoreTargetCase{"BesideItUnderALongerName", "backups-restored", 0, nullptr}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Tool, AFolderBackupComesBackAsItWasCopiedOddNamesLinksAndModesIncluded)
{
    // What a live server holds and a folder backup keeps as `cp -a` does: a name that is not text, a
    // link inside the data, and the private mode PostgreSQL insists on.
    const QByteArray oddName = server.path(QStringLiteral("report")).toUtf8() + "/caf\xe9.txt";
    // A failed open yields -1, and closing -1 fails as well, so this one check covers both calls.
    ASSERT_EQ(::close(::open(oddName.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    // The link is relative, as its text is just 2024. A copy that turned it into an absolute path
    // would still lead to the server's data after a restore.
    ASSERT_TRUE(QFile::link(QStringLiteral("2024"), server.path(QStringLiteral("report/latest"))));
    ASSERT_TRUE(QFile::setPermissions(server.path(QStringLiteral("pgsql")), QFileDevice::ReadOwner |
                                                                                QFileDevice::WriteOwner |
                                                                                QFileDevice::ExeOwner));
    makeBackup(kFolderName, false);
    const QString target = server.root() + QStringLiteral("/restored");

    // A link deeper inside an item is ordinary data and leaves the backup whole. A link in place
    // of an item is damage, as the tampering cases show.
    ASSERT_EQ(runTool({QStringLiteral("verify"), kFolderName}).exitCode, 0);
    const ToolRun run = runTool({QStringLiteral("restore"), kFolderName, QStringLiteral("--to"), target});

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The database is copied through SQLite, not byte for byte: the other items are compared.
    for (const QString &item : kItems.mid(0, kItems.size() - 1))
        EXPECT_EQ(
            runProgram(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("--no-dereference"),
                                                server.path(item), target + '/' + item})
                .toStdString(),
            "")
            << item.toStdString();
    // symLinkTarget resolves the relative text against the folder that holds the link. A result
    // below the target proves that the link was kept as it was and now leads to the restored 2024.
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/report/latest")).symLinkTarget(),
              target + QStringLiteral("/report/2024"));
    // Qt's permission flags are laid out in hexadecimal digits, not octal ones: 0x0070 covers the
    // group and 0x0007 everybody else. The mask has to be written in hex for that reason.
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/pgsql")).permissions() & 0x0077, 0)
        << "nobody else may read the restored PostgreSQL data";
    EXPECT_EQ(
        sqliteAnswer(target + QStringLiteral("/VarnServerDB.db"), QStringLiteral("PRAGMA integrity_check")),
        QStringLiteral("ok"));
}

// The mode of a file as the system reports it (0600, 0755, ...).
int modeOf(const QString &path)
{
    // The mask 07777 removes the bits for the file type and leaves the permissions with the
    // setuid, setgid and sticky bits. A path that cannot be examined gives -1, which equals no
    // mode. stat follows links, so a link reports the mode of what it leads to.
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777)
                                                                   : -1;
}

TEST_F(Tool, AnArchiveKeepsTheModesItWasMadeWithAndPostgresDataStaysPrivate)
{
    server.writeFile(QStringLiteral("pgsql/base/1/1259"), "relation");
    server.writeFile(QStringLiteral("report/run.sh"), "#!/bin/sh\n");
    // Modes of 0600 and 0750 differ from what a newly created file usually gets, so a restore that
    // ignored the recorded modes would show.
    ASSERT_EQ(::chmod(QFile::encodeName(server.path(QStringLiteral("pgsql/base/1/1259"))).constData(), 0600),
              0);
    ASSERT_EQ(::chmod(QFile::encodeName(server.path(QStringLiteral("report/run.sh"))).constData(), 0750), 0);
    for (const char *folder : {"pgsql", "pgsql/base", "pgsql/base/1"})
        ASSERT_EQ(::chmod(QFile::encodeName(server.path(QString::fromLatin1(folder))).constData(), 0700), 0);
    makeBackup(kArchiveName, true);

    // Python's reader sees the modes in the entries' external attributes.
    const QString modes =
        runProgram(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "for n in ('pgsql/base/1/1259', 'report/run.sh'):\n"
                                   "    print(n, oct(z.getinfo(n).external_attr >> 16 & 0o777))\n"),
                    backup(kArchiveName)});
    // On Unix the upper 16 bits of an entry's external attributes hold the file's mode. Shifting
    // by 16 and masking with 0o777 leaves the permissions: 0o100600 becomes 0o600.
    EXPECT_EQ(modes, QStringLiteral("pgsql/base/1/1259 0o600\nreport/run.sh 0o750\n"));

    const QString target = server.root() + QStringLiteral("/restored");
    const ToolRun run = runTool({QStringLiteral("restore"), kArchiveName, QStringLiteral("--to"), target});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(modeOf(target + QStringLiteral("/pgsql/base/1/1259")), 0600);
    EXPECT_EQ(modeOf(target + QStringLiteral("/report/run.sh")), 0750);
    // Folders are checked one by one because a folder made merely on the way to a file could
    // easily get default permissions.
    for (const char *folder : {"/pgsql", "/pgsql/base", "/pgsql/base/1"})
        EXPECT_EQ(modeOf(target + QString::fromLatin1(folder)), 0700) << folder;
}

// A restore that says it restored gave back every file: files that go from a folder backup while it is
// restored (another process removes and puts one back, over and over) fail the restore instead.
TEST_F(Tool, AFileThatGoesFromTheBackupWhileItIsRestoredFailsTheRestore)
{
    makeBackup(kFolderName, false);
    // Moves the page away and back in a loop, with the spare path as its other place. The whole
    // test is a race against it, so the moment at which the page is missing differs from round to
    // round.
    auto flipper = std::make_unique<FileFlipper>(backup(kFolderName) + QStringLiteral("/ocr/scan-0001.txt"),
                                                 server.root() + QStringLiteral("/spare"));
    ASSERT_TRUE(flipper->isRunning());
    int lacking = 0;
    // One round may miss the critical moment, so there are forty, each with its own target so that
    // no page from an earlier round is counted. writeItems is called directly, without the check
    // that the tool makes first.
    for (int round = 0; round < 40; ++round) {
        const QString target = server.root() + QStringLiteral("/restored-%1").arg(round);
        QDir().mkpath(target);
        const VarnRestoreWrite written = varnrestore::writeItems(backup(kFolderName), target);
        // A round may fail, or succeed with the page in place; both are right. Counted is just the
        // third outcome, a reported success without the page.
        if (written.ok && !QFileInfo::exists(target + QStringLiteral("/ocr/scan-0001.txt")))
            ++lacking;
    }
    flipper.reset();
    EXPECT_EQ(lacking, 0) << "a restore reported whole without the file that went";
}

// A restore that would not fit writes nothing: a backup whose archive is small (4 MiB of zeros take a few
// KiB) onto a disk with 1 MiB free.
TEST_F(Tool, ARestoreThatDoesNotFitIsRefusedBeforeWriting)
{
    RUN_WITH_PRIVATE_MOUNTS();
    server.writeFile(QStringLiteral("report/zeros.bin"), QByteArray(4 << 20, '\0'));
    makeBackup(kArchiveName, true);
    // Makes sure that the archive itself would fit on the 1 MiB volume. The refusal below must
    // then come from the 4 MiB that the entries need unpacked.
    ASSERT_LT(QFileInfo(backup(kArchiveName)).size(), 1 << 20);
    const QString small = server.root() + QStringLiteral("/small");
    QDir().mkpath(small);
    SmallVolume volume(small, QStringLiteral("1m"));
    ASSERT_TRUE(volume.isMounted());

    // The target does not exist yet, so the free space has to be judged by the volume on which it
    // would be created.
    const ToolRun run = runTool(
        {QStringLiteral("restore"), kArchiveName, QStringLiteral("--to"), small + QStringLiteral("/target")});

    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("nothing was written"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("make room"))) << run.err.toStdString();
    // Not even the target folder is left behind: the space is checked before anything is created.
    EXPECT_EQ(listTree(small), QStringList());
}

// An entry whose data runs past the size it declares is damage: the writing stops at the declared size
// (which the free-space check counted) instead of filling the disk.
TEST_F(Tool, AnEntryHoldingMoreThanItDeclaresIsNotWrittenPastItsSize)
{
    const QString archive = server.root() + QStringLiteral("/lying.zip");
    // Writes 8 MiB of zeros and then overwrites the declared size with 1000 in both places where a
    // ZIP file records it: at offset 22 of the entry's local header, which starts the file, and at
    // offset 24 of its record in the central directory, found by its signature PK 1 2. The
    // compressed data stays as it was, so unpacking would yield far more than declared.
    runProgram(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import struct, sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.writestr('report/zeros.bin', b'\\0' * (8 << 20))\n"
                               "z.close()\n"
                               "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                               "struct.pack_into('<I', data, 22, 1000)\n"
                               "struct.pack_into('<I', data, data.find(b'PK\\x01\\x02') + 24, 1000)\n"
                               "open(sys.argv[1], 'wb').write(data)\n"),
                archive});
    // A script that failed would leave no file, and the writing below would then fail for the
    // wrong reason.
    ASSERT_GT(QFileInfo(archive).size(), 0);
    const QString target = server.root() + QStringLiteral("/restored");
    QDir().mkpath(target);

    const VarnRestoreWrite written = varnrestore::writeItems(archive, target);

    EXPECT_FALSE(written.ok);
    // Holds for a file cut off at 1000 bytes and also for one that was removed again, since a
    // missing file has size 0. The test does not prescribe which.
    EXPECT_LE(QFileInfo(target + QStringLiteral("/report/zeros.bin")).size(), 1000);
    // This figure is the one compared with the free space, and it is the same limit the writing
    // keeps to. If the two differed, a restore that passed the check could still fill the disk.
    EXPECT_EQ(varnrestore::bytesToWrite(archive), 1000u);
    // verify names it as damage.
    bool named = false;
    for (const VarnVerifyProblem &problem : VarnBackupVerifier().verifyArchive(archive).problems)
        named =
            named || (problem.entry == QStringLiteral("report/zeros.bin") &&
                      problem.reason.contains(QStringLiteral("more data than the 1000 bytes it declares")));
    EXPECT_TRUE(named);
}

// verify takes the database out of an archive to check it only where it fits: a temporary folder without
// room for it is said in a warning, not filled, and is no damage.
TEST_F(Tool, VerifyChecksADatabaseEntryOnlyWhereItFits)
{
    RUN_WITH_PRIVATE_MOUNTS();
    const QString archive = server.root() + QStringLiteral("/big-database.zip");
    // Four MiB of zeros are no database. The content is never judged here, though: with no room to
    // take the entry out, verify can only check that its bytes are intact, and they are.
    runProgram(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.writestr('VarnServerDB.db', b'\\0' * (4 << 20))\n"
                               "z.close()\n"),
                archive});
    const QString small = server.root() + QStringLiteral("/small-tmp");
    QDir().mkpath(small);
    SmallVolume volume(small, QStringLiteral("1m"));
    ASSERT_TRUE(volume.isMounted());
    // The verifier runs inside the test process, so the variable has to be changed here and not in
    // a child's environment. It is put back before the first ASSERT, which could otherwise leave
    // the test with the small volume still set.
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(small));

    const VarnVerifyResult result = VarnBackupVerifier().verifyArchive(archive);

    qputenv("TMPDIR", previous);
    EXPECT_TRUE(result.isWhole()) << result.firstProblem().toStdString();
    ASSERT_EQ(result.warnings.size(), 1);
    EXPECT_EQ(result.warnings.first().entry, QStringLiteral("VarnServerDB.db"));
    // 4 << 20 bytes are exactly 4.0 MiB. The free space after "has" is left open, because the file
    // system keeps part of the volume for itself.
    EXPECT_TRUE(result.warnings.first().reason.startsWith(
        QStringLiteral("cannot check the project database here: %1 needs 4.0 MiB free, has ").arg(small)))
        << result.warnings.first().reason.toStdString();
    EXPECT_EQ(listTree(small), QStringList()) << "nothing left in the temporary folder";
}

// A project database larger than the temporary folder has room for: verify cannot take it out to check
// it, which is a warning that says where room is needed; a restore checks it where it writes it, and
// refuses only a database that fails that check. The database's bytes are held to the CRC all the same.
TEST_F(Tool, ASmallTemporaryFolderIsAWarningForVerifyAndNoHindranceToRestore)
{
    RUN_WITH_PRIVATE_MOUNTS();
    const QString database = server.path(QStringLiteral("VarnServerDB.db"));
    // randomblob(3 << 20) adds 3145728 bytes in one row, which makes the database larger than the
    // 1 MiB volume mounted below. Creating and filling a table returns no rows, hence the empty
    // answer.
    ASSERT_EQ(sqliteAnswer(database, QStringLiteral("CREATE TABLE attachment(data); "
                                                    "INSERT INTO attachment VALUES (randomblob(3 << 20));")),
              QString());
    makeBackup(kArchiveName, true);
    // An archive whose database entry is whole as written but is no database.
    const QString noDatabase = QStringLiteral("2024-05-19-23-00-01.bak");
    // The 14 bytes of "not a database" repeated 300000 times make 4200000 bytes, again too much
    // for the small volume. The entry's checksum is right, so nothing but opening it as a database
    // can reveal what it is.
    runProgram(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.writestr('VarnServerDB.db', b'not a database' * 300000)\n"
                               "z.writestr('report/r.txt', b'report')\n"
                               "z.close()\n"),
                backup(noDatabase)});
    const QString small = server.root() + QStringLiteral("/small-tmp");
    QDir().mkpath(small);
    SmallVolume volume(small, QStringLiteral("1m"));
    ASSERT_TRUE(volume.isMounted());
    QProcessEnvironment smallTemp;
    smallTemp.insert(QStringLiteral("TMPDIR"), small);

    const ToolRun verify = runTool({QStringLiteral("verify"), kArchiveName}, smallTemp);
    EXPECT_EQ(verify.exitCode, 4) << verify.out.toStdString() << verify.err.toStdString();
    // The folder's path is escaped because it goes into a regular expression. The need is a little
    // over 3 MiB, as the database holds more than the blob, and the free space of a 1 MiB volume
    // may be shown in either unit.
    EXPECT_TRUE(verify.out.contains(QRegularExpression(
        QStringLiteral("\n  warning: VarnServerDB.db: cannot check the project database here: %1 needs "
                       "3\\.\\d MiB free, has [\\d.]+ [KM]iB")
            .arg(QRegularExpression::escape(small)))))
        << verify.out.toStdString();

    // This target lies outside the small volume, so the database can be checked at the place where
    // it is written.
    const QString target = server.root() + QStringLiteral("/restored");
    const ToolRun restore =
        runTool({QStringLiteral("restore"), kArchiveName, QStringLiteral("--to"), target}, smallTemp);
    ASSERT_EQ(restore.exitCode, 0) << restore.out.toStdString() << restore.err.toStdString();
    const QString restored = target + QStringLiteral("/VarnServerDB.db");
    EXPECT_EQ(sqliteAnswer(restored, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    // unzip -p streams the entry and cmp compares it with the restored file, printing nothing when
    // they are equal. It shows that opening the restored database for the check has not altered a
    // byte of it.
    EXPECT_EQ(
        runProgram(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("unzip -p \"$1\" VarnServerDB.db | cmp - \"$2\""),
                    QStringLiteral("sh"), backup(kArchiveName), restored}),
        QString())
        << "the database as the archive holds it";
    EXPECT_EQ(sqliteAnswer(restored, QStringLiteral("SELECT length(data) FROM attachment")),
              QStringLiteral("3145728"));
    EXPECT_EQ(listTree(small), QStringList()) << "nothing left in the temporary folder";

    // For the restore the same lack of temporary room is no excuse: the database is written to the
    // target, fails to open there, and everything written is taken away again.
    const QString refused = server.root() + QStringLiteral("/refused");
    const ToolRun noRestore =
        runTool({QStringLiteral("restore"), noDatabase, QStringLiteral("--to"), refused}, smallTemp);
    EXPECT_EQ(noRestore.exitCode, 1) << noRestore.out.toStdString() << noRestore.err.toStdString();
    EXPECT_TRUE(noRestore.err.contains(QStringLiteral("VarnServerDB.db: database cannot be opened")))
        << noRestore.err.toStdString();
    EXPECT_EQ(listTree(refused), QStringList()) << "nothing of the backup stays";
    // With the service stopped, the state of the database is the only reason left for refusing.
    // The list of the whole server folder also catches working folders left beside the items.
    startService("inactive");
    const QStringList serverBefore = listTree(server.serverPath());
    EXPECT_EQ(runTool({QStringLiteral("restore"), noDatabase}, smallTemp).exitCode, 1);
    EXPECT_EQ(listTree(server.serverPath()), serverBefore)
        << "the server's items stay, nothing is left beside";

    // Flipping a byte breaks the checksum, which can be tested while streaming, without room for a
    // copy. Damage outranks the warning about the missing room: the code is 1 and no longer 4.
    ASSERT_TRUE(flipByteInEntry(backup(kArchiveName), QStringLiteral("VarnServerDB.db")));
    const ToolRun damaged = runTool({QStringLiteral("verify"), kArchiveName}, smallTemp);
    EXPECT_EQ(damaged.exitCode, 1) << damaged.out.toStdString();
    EXPECT_TRUE(damaged.out.contains(kArchiveName + QStringLiteral(": DAMAGED\n  VarnServerDB.db: ")))
        << damaged.out.toStdString();
}

// An archive that records open modes for PostgreSQL's data, or none at all (made elsewhere), still gives
// a data folder that PostgreSQL starts on.
TEST_F(Tool, PostgresDataFromAnArchiveWithOpenModesIsRestoredPrivate)
{
    const QString archive = server.root() + QStringLiteral("/open-modes.zip");
    // The helper builds entries marked as made on Unix, with the mode in the upper 16 bits of the
    // attributes. The modes given are 0777 for a folder and 0666 and 0644 for files. PostgreSQL
    // refuses to start when others have access to its data folder, so none of them may be taken
    // over as recorded.
    runProgram(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "def add(name, mode, data=b''):\n"
                               "    info = zipfile.ZipInfo(name)\n"
                               "    info.create_system = 3\n"
                               "    info.external_attr = mode << 16\n"
                               "    z.writestr(info, data)\n"
                               "add('pgsql/base/', 0o40777)\n"
                               "add('pgsql/base/1/1259', 0o100666, b'relation')\n"
                               "add('pgsql/PG_VERSION', 0o100644, b'15')\n"
                               "z.writestr('pgsql/global/pg_control', b'control')\n"
                               "z.close()\n"),
                archive});
    const QString target = server.root() + QStringLiteral("/restored");
    QDir().mkpath(target);

    const VarnRestoreWrite written = varnrestore::writeItems(archive, target);

    ASSERT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_EQ(modeOf(target + QStringLiteral("/pgsql/base/1/1259")), 0600);
    EXPECT_EQ(modeOf(target + QStringLiteral("/pgsql/PG_VERSION")), 0600);
    EXPECT_EQ(modeOf(target + QStringLiteral("/pgsql/global/pg_control")), 0600) << "no mode recorded";
    // Only pgsql/base has an entry of its own in the archive. The other three folders come into
    // being because files lie in them, and they have to be private all the same.
    for (const char *folder : {"/pgsql", "/pgsql/base", "/pgsql/base/1", "/pgsql/global"})
        EXPECT_EQ(modeOf(target + QString::fromLatin1(folder)), 0700) << folder;
}

// Has to name each suite once, not each test: all the round-trip tests above share these two
// cases.
INSTANTIATE_TEST_SUITE_P(Kinds, RestoreRoundTrip,
                         ::testing::Values(RestoreCase{"Archive", true}, RestoreCase{"Folder", false}),
                         [](const auto &info) { return std::string(info.param.label); });

// A restore into the server goes ahead only while the web service is stopped: a service on its way
// (starting, stopping, reloading) may still write the data that the restore swaps.
struct ServiceCase
{
    const char *label;
    const char *state; // systemd's ActiveState, or a fault of the fake systemd
    // Also decides which checks follow: 0 means that the restore must have happened, anything else
    // that nothing may have moved.
    int exitCode;
    const char *advice; // in the error line of a refusal
};

// The bus answers with one fixed state per case. These tests restore without --to, the form in
// which the tool asks for the service's state before it goes ahead.
class InPlaceRestore : public Tool, public ::testing::WithParamInterface<ServiceCase>
{
};

TEST_P(InPlaceRestore, GoesAheadOnlyWhileTheWebServiceIsStopped)
{
    makeBackup(kArchiveName, true);
    server.writeFile(QStringLiteral("ocr/scan-0001.txt"), "changed");
    const QString before = copyOfItems(QStringLiteral("before"));
    startService(GetParam().state);

    const ToolRun run = runTool({QStringLiteral("restore"), kArchiveName});

    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err.toStdString();
    if (GetParam().exitCode == 0) {
        QFile restored(server.path(QStringLiteral("ocr/scan-0001.txt")));
        ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
        // Comparing with "changed" is enough: that text was written after the backup, so anything
        // else in the file must have come from the restore.
        EXPECT_NE(restored.readAll(), QByteArray("changed")) << "the backup's file is back";
        return;
    }
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(GetParam().advice))) << run.err.toStdString();
    for (const QString &item : kItems)
        EXPECT_EQ(differences(before + '/' + item, server.path(item)).toStdString(), "")
            << item.toStdString();
    // Neither the working folder nor the set-aside folder exists, so the refusal comes before the
    // restore has made any preparation on the server.
    EXPECT_EQ(QDir(server.serverPath())
                  .entryList({QStringLiteral("BeforeRestore-*"), QStringLiteral("RestoreInProgress-*")},
                             QDir::AllEntries),
              QStringList());
}

// A failed service has ended just as an inactive one has, so both allow the restore. When systemd
// denies the query, the state is unknown, and that counts as running: the tool refuses and tells
// the administrator what it needs.
INSTANTIATE_TEST_SUITE_P(
    States, InPlaceRestore,
    ::testing::Values(ServiceCase{"Active", "active", 2, "stop the web service VarnTomcat"},
                      ServiceCase{"Reloading", "reloading", 2, "stop the web service VarnTomcat"},
                      ServiceCase{"Activating", "activating", 2, "stop the web service VarnTomcat"},
                      ServiceCase{"Deactivating", "deactivating", 2, "stop the web service VarnTomcat"},
                      ServiceCase{"NoAnswer", "!denied", 2, "can be queried"},
                      ServiceCase{"Failed", "failed", 0, ""}, ServiceCase{"Inactive", "inactive", 0, ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Tool, AHostileArchiveRestoresNothingOutsideItsTarget)
{
    const QString outside = server.root() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    const QString absoluteName = outside + QStringLiteral("/absolute.txt");
    const QString hostile = backup(QStringLiteral("2024-05-22-23-00-01.bak"));
    ASSERT_TRUE(makeHostileArchive(hostile, absoluteName, outside));
    // The target is one level deeper than needed. An entry that climbs out of inner with ".."
    // would land in this folder, where listTree and the check for escaped.txt can see it, and not
    // somewhere unnoticed.
    const QString target = server.root() + QStringLiteral("/target");
    QDir().mkpath(target + QStringLiteral("/inner"));

    // The tool checks first and refuses the archive as it stands.
    const ToolRun run = runTool({QStringLiteral("restore"), QStringLiteral("2024-05-22-23-00-01.bak"),
                                 QStringLiteral("--to"), target + "/inner"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(listTree(target), QStringList{"inner/"});

    // The writing underneath never trusts the names either.
    const VarnRestoreWrite written = varnrestore::writeItems(hostile, target + QStringLiteral("/inner"));
    EXPECT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_EQ(written.skipped.size(), 3) << written.skipped.join(' ').toStdString();
    EXPECT_EQ(listTree(target), (QStringList{"inner/", "inner/ocr/", "inner/ocr/link/",
                                             "inner/ocr/link/through.txt", "inner/ocr/ok.txt"}));
    // Below inner, link is a plain folder holding through.txt. Had it been made as a link, the
    // file would have gone through it into the outside folder, which is checked to be empty on the
    // next line.
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/inner/ocr/link")).isSymLink());
    EXPECT_EQ(listTree(outside), QStringList());
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/escaped.txt")));
}

// ---- backups tampered with after they were written ----

// Something under a backup's name that no backup that ended well leaves: each is named by verify, listed
// as incomplete (an archive that is no empty file only once verify has read it), and refused by restore
// before anything is written.
struct TamperCase
{
    const char *label;
    bool madeByTheWorker; // false: the entry under the name is made by the case alone
    // Gets the path of the backup and the server folder, and returns whether the change was made.
    // The test asserts this, so a change that failed is not mistaken for one that went unnoticed.
    std::function<bool(const QString &backup, const QString &serverItems)> tamper;
    const char *namedEntry; // nullptr: the backup's own name
    bool archive = false;   // the worker makes an archive backup instead of a folder backup
};

// googletest finds this through the type's namespace and uses it in its messages. Without it, the
// case would be printed as raw bytes, since a std::function cannot be shown.
void PrintTo(const TamperCase &value, std::ostream *out)
{
    *out << value.label;
}

// The item of the backup becomes a link to the server's own item.
std::function<bool(const QString &, const QString &)> itemAsLink(const QString &item)
{
    // The name is captured by value: the function is stored in a case and runs long after the
    // argument of itemAsLink is gone.
    return [item](const QString &backup, const QString &serverItems) {
        const QString path = backup + QLatin1Char('/') + item;
        // Folders and the database file need different calls to go away. The link is made only
        // once the old item is gone, because QFile::link does not replace an existing file. Read
        // through the link, the item looks complete, so only the link itself gives it away.
        const bool removed = QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
        return removed && QFile::link(serverItems + QLatin1Char('/') + item, path);
    };
}

class TamperedBackup : public Tool, public ::testing::WithParamInterface<TamperCase>
{
};

TEST_P(TamperedBackup, IsNamedByVerifyIncompleteInTheListAndRefusedByRestore)
{
    const QString path = backup(kFolderName);
    // The cases of an empty file and an empty folder need the name free, so no backup is made for
    // them.
    if (GetParam().madeByTheWorker)
        makeBackup(kFolderName, GetParam().archive);
    ASSERT_TRUE(GetParam().tamper(path, server.serverPath()));
    const QString named = GetParam().namedEntry ? QString::fromLatin1(GetParam().namedEntry) : kFolderName;

    const ToolRun verify = runTool({QStringLiteral("verify"), kFolderName});
    EXPECT_EQ(verify.exitCode, 1) << verify.out.toStdString() << verify.err.toStdString();
    EXPECT_TRUE(verify.out.contains(QStringLiteral("\n  ") + named + QStringLiteral(": ")))
        << verify.out.toStdString();
    // Without a name verify takes the newest backup. Passing over one that looks broken and
    // reporting success on an older one would hide exactly what the administrator needs to know.
    const ToolRun newest = runTool({QStringLiteral("verify")});
    EXPECT_EQ(newest.exitCode, 1) << "the newest backup by name is checked, not passed over: "
                                  << newest.out.toStdString() << newest.err.toStdString();

    const ToolRun list = runTool({QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(list.out.toUtf8()).object().value("backups").toArray();
    ASSERT_EQ(rows.size(), 1) << list.out.toStdString();
    EXPECT_EQ(rows.at(0).toObject().value("name").toString(), kFolderName);
    // The list judges by what it sees without reading data: an archive's entries are for verify.
    EXPECT_EQ(rows.at(0).toObject().value("complete").toBool(), GetParam().archive);

    // The target is never created beforehand, and listTree gives nothing for it afterwards, so the
    // refusal comes before the first item is written.
    const QString target = server.root() + QStringLiteral("/restored");
    const ToolRun restore = runTool({QStringLiteral("restore"), kFolderName, QStringLiteral("--to"), target});
    EXPECT_EQ(restore.exitCode, 1) << restore.out.toStdString() << restore.err.toStdString();
    EXPECT_TRUE(restore.err.contains(named)) << restore.err.toStdString();
    EXPECT_EQ(listTree(target), QStringList()) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TamperedBackup,
    ::testing::Values(
        TamperCase{"ProjectsIsALink", true, itemAsLink(QStringLiteral("projects")), "projects"},
        TamperCase{"PgsqlIsALink", true, itemAsLink(QStringLiteral("pgsql")), "pgsql"},
        TamperCase{"DatabaseIsALink", true, itemAsLink(QStringLiteral("VarnServerDB.db")), "VarnServerDB.db"},
        TamperCase{"AFileBesideTheItems", true,
                   [](const QString &backup, const QString &) {
                       return writeBytes(backup + QStringLiteral("/notes.txt"), "not a part of a backup");
                   },
                   "notes.txt"},
        TamperCase{"AFolderBesideTheItems", true,
                   [](const QString &backup, const QString &) {
                       // Writing the file creates old-projects with it. The folder has a plausible
                       // name, but it is none of the six items, and that alone makes the backup
                       // wrong.
                       return writeBytes(backup + QStringLiteral("/old-projects/a.Varn"), "an old copy");
                   },
                   "old-projects"},
        TamperCase{"AnArchiveEntryBesideTheItems", true,
                   [](const QString &backup, const QString &) {
                       // Opening with 'a' appends the entry and leaves the worker's entries as
                       // they are, so the extra name is the only thing wrong. The start value of
                       // -1 keeps a script that did not run from passing as success.
                       int exitCode = -1;
                       runProgram(
                           QStringLiteral("python3"),
                           {QStringLiteral("-c"),
                            QStringLiteral("import sys, zipfile; "
                                           "zipfile.ZipFile(sys.argv[1], 'a').writestr('notes.txt', 'x')"),
                            backup},
                           &exitCode);
                       return exitCode == 0;
                   },
                   "notes.txt", true},
        TamperCase{"AnEmptyFile", false,
                   [](const QString &backup, const QString &) { return writeBytes(backup, QByteArray()); },
                   nullptr},
        TamperCase{"AnEmptyFolder", false,
                   [](const QString &backup, const QString &) { return QDir().mkpath(backup); }, nullptr}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- status ----

struct StatusCase
{
    const char *label;
    // Each line is the time at which a backup ended, and the last line is the one that counts. The
    // test also creates the matching backup, so the age alone decides the state.
    const char *record; // backupInfo.log; nullptr: none
    int exitCode;
    // The first line up to " | ", which is what a monitoring system shows; the numbers after the
    // separator are compared on their own.
    const char *firstLine;
    // The performance data before free space and off-site lag: age and the backup's size.
    const char *perfAgeAndSize;
};

class Status : public Tool, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(Status, ExitCodeFollowsTheAgeOfTheLastSuccess)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    if (GetParam().record) {
        server.writeFile(QStringLiteral("backupInfo.log"), GetParam().record);
        // status also looks for the backup itself. Without this call the cases meant to be OK
        // would turn critical because their success is not in the backup folder.
        keepBackupOfTheLastLine(GetParam().record);
    }
    const ToolRun run = statusAtNoonOfTheTwentyFirst();

    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out.toStdString() << run.err.toStdString();
    // The plugin's text; its performance data follows after " | ".
    EXPECT_EQ(run.out.section('\n', 0, 0).section(QStringLiteral(" | "), 0, 0),
              QString::fromLatin1(GetParam().firstLine));
    // Free space depends on the machine, so any number is accepted, but digits only: thousands
    // separators from the German locale set for the tool would break the match. The off-site lag
    // is 0 because no off-site target is configured here.
    const QRegularExpression perfData(
        QStringLiteral("^") + QRegularExpression::escape(QString::fromLatin1(GetParam().perfAgeAndSize)) +
        QStringLiteral("free=\\d+B;;;0; offsite_lag=0;1;7;0;$"));
    EXPECT_TRUE(perfData.match(run.out.section('\n', 0, 0).section(QStringLiteral(" | "), 1)).hasMatch())
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Next planned backup:  2024-05-21 23:00")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Backup folder:        ") + backupFolder()));
    EXPECT_TRUE(run.out.contains(QStringLiteral("Web service VarnTomcat:  unknown")));
}

// The state follows calendar days: a warning from 2, critical from 7. The age in seconds is exact.
// 2024-05-20-23-59-59 is 43201 seconds before noon, barely twelve hours, yet counts as 1 day.
// 2024-05-14-23-00-00 is 565200 seconds ago, below the 604800 of seven full days, but already 7
// calendar days and therefore critical.
INSTANTIATE_TEST_SUITE_P(
    Ages, Status,
    ::testing::Values(StatusCase{"None", nullptr, 2, "BACKUP CRITICAL - no backup has succeeded yet", ""},
                      StatusCase{"Today", "2024-05-20-23-00-00\n2024-05-21-02-00-00\n", 0,
                                 "BACKUP OK - last success 2024-05-21-02-00-00, 0 day(s) ago",
                                 "age=36000s;172800;604800;0; size=4B;;;0; "},
                      StatusCase{"Yesterday", "2024-05-20-23-59-59\n", 0,
                                 "BACKUP OK - last success 2024-05-20-23-59-59, 1 day(s) ago",
                                 "age=43201s;172800;604800;0; size=4B;;;0; "},
                      StatusCase{"TwoDays", "2024-05-19-00-00-00\n", 1,
                                 "BACKUP WARNING - last success 2024-05-19-00-00-00, 2 day(s) ago",
                                 "age=216000s;172800;604800;0; size=4B;;;0; "},
                      StatusCase{"SixDays", "2024-05-15-23-00-00\n", 1,
                                 "BACKUP WARNING - last success 2024-05-15-23-00-00, 6 day(s) ago",
                                 "age=478800s;172800;604800;0; size=4B;;;0; "},
                      StatusCase{"SevenDays", "2024-05-14-23-00-00\n", 2,
                                 "BACKUP CRITICAL - last success 2024-05-14-23-00-00, 7 day(s) ago",
                                 "age=565200s;172800;604800;0; size=4B;;;0; "},
                      StatusCase{"UnreadableLine", "edited by hand\n", 2,
                                 "BACKUP CRITICAL - no backup has succeeded yet", ""}),
    [](const auto &info) { return std::string(info.param.label); });

// A recorded success whose backup is not there is no backup: deleted backups, or a backup disk that is
// not mounted.
TEST_F(Tool, StatusIsCriticalWhenTheLastSuccessIsNotInTheBackupFolder)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    // The success is ten hours old, which would be OK by its age. keepBackupOfTheLastLine is left
    // out on purpose, so the backup folder is there but empty.
    server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-21-02-00-00\n");

    ToolRun run = statusAtNoonOfTheTwentyFirst();
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_EQ(run.out.section('\n', 0, 0).section(QStringLiteral(" | "), 0, 0),
              QStringLiteral(
                  "BACKUP CRITICAL - the last success 2024-05-21-02-00-00 is not in the backup folder ") +
                  backupFolder());

    // Only an older backup is there: still not the last success's.
    makeTreeIn(backupFolder(), {"2024-05-19-01-59-00.bak/"});
    EXPECT_EQ(statusAtNoonOfTheTwentyFirst().exitCode, 2);

    // A missing folder gets its own message. It points to a disk that is not mounted, whereas the
    // message above points to a backup that is gone from a folder still there.
    QDir(backupFolder()).removeRecursively();
    run = statusAtNoonOfTheTwentyFirst();
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("BACKUP CRITICAL - the backup folder ") + backupFolder() +
                                   QStringLiteral(" does not exist")))
        << run.out.toStdString();
}

// A record that is there but cannot be read tells nothing of the last success: status says that it
// cannot be read and why, never that no backup has succeeded, and so does list.
struct UnreadableRecordCase
{
    const char *label;
    bool folderInItsPlace; // otherwise a file its reader has no right to read
    const char *reason;
};

class UnreadableRecord : public Tool, public ::testing::WithParamInterface<UnreadableRecordCase>
{
};

TEST_P(UnreadableRecord, StatusSaysItCannotBeReadAndWhy)
{
    // Root may read a file whatever its mode, so the case without the right to read would not fail
    // for root. The case with a folder in the record's place needs no such care.
    if (!GetParam().folderInItsPlace)
        RUN_AS_UNPRIVILEGED();
    const QString record = server.path(QStringLiteral("backupInfo.log"));
    if (GetParam().folderInItsPlace) {
        ASSERT_TRUE(QDir().mkpath(record));
    } else {
        server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-21-02-00-00\n");
        // Leaves the owner the right to write and nobody the right to read. The content is a valid
        // success, so a reader that got through would show a date and not the error.
        ASSERT_TRUE(QFile::setPermissions(record, QFileDevice::WriteOwner));
    }
    const QString reason = QString::fromLatin1(GetParam().reason);

    // The real clock will do: nothing expected here depends on the time, as the state is decided
    // before any age can be computed.
    const ToolRun status = runTool({QStringLiteral("status")});
    // Code 3 is the plugin code for unknown. Critical would claim that the backups have failed,
    // which an unreadable record does not say.
    EXPECT_EQ(status.exitCode, 3) << status.out.toStdString() << status.err.toStdString();
    EXPECT_EQ(status.out.section('\n', 0, 0).section(QStringLiteral(" | "), 0, 0),
              QStringLiteral("BACKUP UNKNOWN - the backup record %1 cannot be read: %2").arg(record, reason));
    EXPECT_TRUE(status.out.contains(
        QStringLiteral("Last success:         unknown: backupInfo.log cannot be read (%1)").arg(reason)))
        << status.out.toStdString();
    EXPECT_FALSE(status.out.contains(QStringLiteral("no backup has succeeded"))) << status.out.toStdString();

    // For list the record is a side remark: the backups can still be shown, so the exit code stays
    // 0 and only the line about the last success changes.
    const ToolRun list = runTool({QStringLiteral("list")});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.out.contains(
        QStringLiteral("Last success recorded in backupInfo.log: unknown, it cannot be read (%1)")
            .arg(reason)))
        << list.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Records, UnreadableRecord,
                         ::testing::Values(UnreadableRecordCase{"AFolderInItsPlace", true, "it is a folder"},
                                           UnreadableRecordCase{"NoRightToReadIt", false,
                                                                "Permission denied"}),
                         [](const auto &info) { return std::string(info.param.label); });

// The next planned backup as the program reads the planned time: an hour of one digit is that hour.
struct NextPlannedCase
{
    const char *label;
    const char *backupTime;
    const char *shown;
};

class NextPlanned : public Tool, public ::testing::WithParamInterface<NextPlannedCase>
{
};

TEST_P(NextPlanned, ReadsThePlannedTimeAsTheProgramDoes)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    // The planned time is plain text in the configuration, so it can hold anything an
    // administrator typed, including something that is no time.
    server.writeConfig(
        {{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
         {QStringLiteral("BackUpParameters/backuptime"), QString::fromLatin1(GetParam().backupTime)}});
    const ToolRun run = statusAtNoonOfTheTwentyFirst();

    // Only this line is checked. No success is recorded in this test, so the state and exit code
    // say nothing about the planned time.
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("Next planned backup:  ") + QString::fromLatin1(GetParam().shown)))
        << run.out.toStdString();
}

// Noon separates the cases: 23:00 is still to come and stays on the 21st, while 7:30 has passed
// and moves to the 22nd. A wrong time is quoted back and not replaced by a default, so the
// administrator can see what to correct.
INSTANTIATE_TEST_SUITE_P(
    Times, NextPlanned,
    ::testing::Values(NextPlannedCase{"LaterToday", "23:00", "2024-05-21 23:00"},
                      NextPlannedCase{"OneDigitHourTomorrow", "7:30", "2024-05-22 07:30"},
                      NextPlannedCase{"NotATime", "25:00",
                                      "none: the planned time '25:00' is not a time of day"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace

// ---- status with an off-site target ----

struct OffsiteStatusCase
{
    const char *label;
    QStringList onTarget; // what the last round found complete on the target
    const char *failure;  // why the last round stopped short; "" when it finished
    int exitCode;
    // Calendar days between the newest backup here and the newest one on the target, not full
    // periods of 24 hours.
    int lagDays;
};

class OffsiteStatus : public Tool, public ::testing::WithParamInterface<OffsiteStatusCase>
{
};

// Two good backups: yesterday's at 11:00 and the last success's this morning; the tool's clock is at noon.
TEST_P(OffsiteStatus, OnlyACopyThatFellBehindOrStoppedShortRaisesTheState)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    // This folder is never created: status has to rely on the state that the last round wrote down
    // and not go and look at the target, which may be a network disk that does not answer.
    const QString target = server.root() + QStringLiteral("/nas/varn");
    makeBackup(QStringLiteral("2024-05-13-11-00-00.bak"), false);
    makeBackup(QStringLiteral("2024-05-20-11-00-00.bak"), false);
    makeBackup(QStringLiteral("2024-05-21-01-59-00.bak"), false);
    // Written after the backups, since makeBackup writes the configuration itself. The worker
    // therefore runs without an off-site target, and nothing but the state written below says what
    // has been copied.
    server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                        {QStringLiteral("BackUpParameters/offsitepath"), target}});
    server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-21-02-00-00\n");
    VarnOffsiteState state;
    state.target = target;
    state.copies = GetParam().onTarget;
    state.lastFailure = QString::fromLatin1(GetParam().failure);
    QString error;
    // The state is kept in the backup folder, where status finds it. It stands for the result of a
    // finished or interrupted round without one having to run.
    ASSERT_TRUE(varnoffsitestate::write(backupFolder(), state, error)) << error.toStdString();

    const ToolRun run = statusAtNoonOfTheTwentyFirst();

    // The last success is ten hours old and its backup is present, so the state would be OK
    // without the off-site part. Any other code must come from the copy.
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out.toStdString();
    EXPECT_TRUE(run.out.section('\n', 0, 0)
                    .endsWith(QStringLiteral(" offsite_lag=%1;1;7;0;").arg(GetParam().lagDays)))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(
        QStringLiteral("Off-site copy:        %1, %2 day(s) behind").arg(target).arg(GetParam().lagDays)))
        << run.out.toStdString();
}

// The newest backup is of 2024-05-21. With the one of the 20th as the newest copy the lag is 1
// day, although just 15 hours lie between them, and that alone raises nothing; the same lag with a
// recorded failure is a warning. With the one of the 13th as the newest copy the lag is 8 days,
// past the limit of 7, and critical even without a failure.
INSTANTIATE_TEST_SUITE_P(
    States, OffsiteStatus,
    ::testing::Values(
        OffsiteStatusCase{"UpToDate", {"2024-05-20-11-00-00.bak", "2024-05-21-01-59-00.bak"}, "", 0, 0},
        // The round for this morning's backup has not ended yet.
        OffsiteStatusCase{"NewestUnderWay", {"2024-05-20-11-00-00.bak"}, "", 0, 1},
        OffsiteStatusCase{"NewestFailed", {"2024-05-20-11-00-00.bak"}, "No space left on device", 1, 1},
        OffsiteStatusCase{"EightDaysBehind", {"2024-05-13-11-00-00.bak"}, "", 2, 8}),
    [](const auto &info) { return std::string(info.param.label); });
