// `VarnBackupTool restore NAME --only WHAT...` as the administrator runs it, on folder backups and archives
// the worker made of a sample server: a project by its name or GUID, an item, a path below an item, into a
// folder and in place (the web service on a private bus), and what is refused. unzip and cmp are the
// independent judges of what came back.

#include "../shared/EngineTestSupport.h"
#include "ArchiveDamage.h"
#include "FakeSystemd.h"
#include "PrivateBus.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "ToolUnderTest.h"
#include "VarnBackupAndRestore.h"
#include "WaitUntil.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

namespace {

// Restores chosen parts of one backup and compares what lands, what stays and what is set aside
// with an independent reading of that backup. The fixture fills a sample server, has the worker
// back it up and, for an archive, unzips it as the reference; each test then changes the server or
// the backup and runs the tool through restore(). With --to the parts go into a folder and no web
// service is asked for. Without it they go into the server, which needs startService() first,
// since the tool goes ahead only when the service is stopped. Files written after SetUp are newer
// than the backup, and that is how the tests tell restored files from untouched ones.
const QString kBackupName = QStringLiteral("2024-05-21-23-00-01.bak");
// The GUIDs of the two projects named Twin. The expected refusal further down spells both out in
// this order, so a change here has to be made there too.
const QString kTwinA = QStringLiteral("{AAAAAAAA-0000-0000-0000-000000000001}");
const QString kTwinB = QStringLiteral("{BBBBBBBB-0000-0000-0000-000000000002}");

class RestorePart : public ::testing::TestWithParam<bool> // an archive, or a folder backup
{
protected:
    void SetUp() override
    {
        server.install();
        QString error;
        sample = fillSampleServer(server, &error);
        ASSERT_FALSE(sample.projectGuids.isEmpty()) << error.toStdString();
        // The order counts: the first GUID belongs to the project the tests also call by its name,
        // "Project 6F96", and the second to its sibling.
        bridge = sample.projectGuids.at(0);
        tunnel = sample.projectGuids.at(1);
        // The bridge's log is a folder as well as a file.
        server.makeTree({QStringLiteral("projects/%1_log2/day1.log").arg(bridge),
                         QStringLiteral("report/2024b/other.txt"),
                         QStringLiteral("projects/%1Twin.Varn").arg(kTwinA),
                         QStringLiteral("projects/%1Twin.Varn").arg(kTwinB)});
        // Two projects that bear one name.
        ASSERT_EQ(
            sqliteAnswer(server.path(QStringLiteral("VarnServerDB.db")),
                         QStringLiteral("INSERT INTO Project (ProjectGUID, Name) VALUES ('%1', 'Twin'), "
                                        "('%2', 'Twin');")
                             .arg(kTwinA, kTwinB)),
            QString());
        QDir().mkpath(backupFolder());
        // Written before the worker runs, because the backup type decides whether the same target
        // name becomes a zip file or a folder.
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackupAndRestoreOption/BackupType"),
                             isArchive() ? QStringLiteral("1") : QStringLiteral("2")}});
        QString target = backupPath();
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        ASSERT_TRUE(worker.backup(target));
        // What the backup holds, as an independent reader sees it.
        if (isArchive()) {
            // Unpacked at once, so the reference stays as it was even when a test damages the
            // archive afterwards.
            runProgram(QStringLiteral("unzip"),
                       {QStringLiteral("-q"), backupPath(), QStringLiteral("-d"), expectedRoot()});
        }
    }

    bool isArchive() const { return GetParam(); }
    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QString backupPath() const { return backupFolder() + QLatin1Char('/') + kBackupName; }
    // For a folder backup the reference is the backup itself, so a file that a test changes there
    // is changed in the reference as well and cannot be compared any more.
    QString expectedRoot() const
    {
        return isArchive() ? server.root() + QStringLiteral("/unzipped") : backupPath();
    }
    // SetUp does not create this folder: the refusal tests take its absence as proof that nothing
    // was written.
    QString target() const { return server.root() + QStringLiteral("/restored"); }

    // The files of the bridge project in the backup: an archive holds the files of a log folder without
    // the folder's name (as every archive backup lays out the projects folder).
    QStringList bridgeFiles() const
    {
        QStringList files{QStringLiteral("projects/%1Bridge.Varn").arg(bridge),
                          QStringLiteral("projects/%1_log1").arg(bridge)};
        // Three files are expected from a folder backup and two from an archive, where day1.log no
        // longer carries the name of the project's log folder.
        if (!isArchive())
            files << QStringLiteral("projects/%1_log2/day1.log").arg(bridge);
        // The lists are compared entry by entry, so the order has to be the one in which listTree
        // gives the files.
        files.sort();
        return files;
    }

    // Runs the tool with the backup's name already filled in; arguments holds what follows it,
    // usually --only and the parts.
    ToolRun restore(const QStringList &arguments)
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        // Without startService() the address leads nowhere, so the tool never asks the machine's
        // own system bus, and a real service there cannot sway a test.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   bus ? bus->address() : QStringLiteral("unix:path=/nonexistent"));
        return runToolAt(server, QStringList{QStringLiteral("restore"), kBackupName} + arguments, QString(),
                         env);
    }

    // The web service in state on a private bus that the tool asks.
    void startService(const char *state)
    {
        // The bus comes first because the fake systemd needs its address, and the unit's state is
        // set before systemd starts, so the tool cannot meet it without one.
        bus = std::make_unique<PrivateBus>();
        systemd = std::make_unique<FakeSystemd>(bus->address());
        systemd->setUnitState(QStringLiteral("VarnTomcat.service"), QString::fromLatin1(state));
        ASSERT_TRUE(bus->isRunning() && systemd->start()) << systemd->errorText().toStdString();
    }

    // Each path's bytes in folder are those the backup holds; empty when all are.
    QString differencesFromBackup(const QString &folder, const QStringList &paths) const
    {
        QString differences;
        for (const QString &path : paths) {
            // The exit code decides, not the text: cmp gives 0 for equal files, 1 for different
            // ones and 2 for trouble such as a missing file. Starting from -1, a code that was
            // never filled in counts as a difference too.
            int code = -1;
            const QString said = runProgram(
                QStringLiteral("cmp"),
                {expectedRoot() + QLatin1Char('/') + path, folder + QLatin1Char('/') + path}, &code);
            if (code != 0)
                differences += path + QStringLiteral(": ") + said + QLatin1Char('\n');
        }
        return differences;
    }

    // Gives bare names, not paths. A folder that does not exist gives an empty list, which the
    // test with the killed restore relies on while it waits.
    QStringList entriesOf(const QString &folder, const QString &pattern) const
    {
        return QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    TempServer server;
    PrivateTempPath temp;
    SampleServerData sample;
    QString bridge; // named "Project 6F96"
    QString tunnel; // named "Project 1B4E"
    // Null until startService() is called; restore() looks at this to choose the bus address.
    std::unique_ptr<PrivateBus> bus;
    // Declared after the bus, so it is destroyed before the bus it is connected to.
    std::unique_ptr<FakeSystemd> systemd;
};

// ---- into a folder ----

TEST_P(RestorePart, OneProjectByNameOrGuidIntoAFolderBringsItsFilesAndNothingElse)
{
    // Cuts the first and the last character: the 38 characters of a GUID in braces become 36.
    const QString guidWithoutBraces = bridge.mid(1, bridge.size() - 2);
    for (const QString &what : {QStringLiteral("Project 6F96"), bridge, guidWithoutBraces}) {
        SCOPED_TRACE(what.toStdString());
        // Each spelling starts without a target, so files from the round before cannot make this
        // one pass.
        QDir(target()).removeRecursively();

        const ToolRun run = restore({QStringLiteral("--only"), what, QStringLiteral("--to"), target()});

        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        // listTree ends folders with a slash, so the pattern keeps files only: "projects/" drops
        // out and the bridge's file stays. As the whole list is compared, a file of another
        // project, or readme.txt, would fail here.
        EXPECT_EQ(listTree(target()).filter(QRegularExpression(QStringLiteral("[^/]$"))), bridgeFiles());
        EXPECT_EQ(differencesFromBackup(target(), bridgeFiles()).toStdString(), "");
        EXPECT_TRUE(run.out.contains(QStringLiteral("projects/%1Bridge.Varn").arg(bridge)))
            << "the part it came to is named: " << run.out.toStdString();
        // A folder backup's files get the time its manifest lists, here the backup's own.
        if (!isArchive()) {
            for (const QString &file : bridgeFiles())
                EXPECT_EQ(QFileInfo(target() + '/' + file).lastModified(),
                          QFileInfo(backupPath() + '/' + file).lastModified())
                    << file.toStdString();
        }
    }
    // Looked at once after the three restores, so a leftover from any of them shows.
    EXPECT_EQ(temp.entries(), QStringList()) << "the copy of an archive's database is gone";
}

struct PartCase
{
    const char *what;
    QStringList files; // what lands in the target
};

TEST_P(RestorePart, AnItemOrAPathBelowOneIntoAFolder)
{
    // The last case shows that a path is tidied before it is looked up: "./etender//offer.xml"
    // loses its leading "./" and the doubled slash and finds etender/offer.xml.
    const QList<PartCase> cases{
        {"ocr", {"ocr/scan-0001.txt"}},
        {"report/2024", {"report/2024/summary.txt"}}, // and not report/2024b beside it
        {"report/2024/summary.txt", {"report/2024/summary.txt"}},
        {"./etender//offer.xml", {"etender/offer.xml"}},
    };
    for (const PartCase &part : cases) {
        SCOPED_TRACE(part.what);
        QDir(target()).removeRecursively();

        const ToolRun run = restore(
            {QStringLiteral("--only"), QString::fromUtf8(part.what), QStringLiteral("--to"), target()});

        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        // The full list catches a match by bare prefix: "report/2024" is also how "report/2024b"
        // begins, and its other.txt would turn up here.
        EXPECT_EQ(listTree(target()).filter(QRegularExpression(QStringLiteral("[^/]$"))), part.files);
        EXPECT_EQ(differencesFromBackup(target(), part.files).toStdString(), "");
    }
}

// A part is checked alone: damage elsewhere in an archive does not keep it back, damage in it does.
TEST_P(RestorePart, DamageOutsideThePartDoesNotKeepItBackDamageInsideDoes)
{
    // Both kinds are damaged in the same file, the folder backup by new contents and the archive
    // by one flipped byte within the entry.
    if (!isArchive()) {
        writeBytes(backupPath() + QStringLiteral("/ocr/scan-0001.txt"), "changed after the backup");
    } else {
        ASSERT_TRUE(flipByteInEntry(backupPath(), QStringLiteral("ocr/scan-0001.txt")));
    }

    // The damaged file lies outside the project, so the restore has to end with 0 although the
    // backup as a whole is no longer sound.
    const ToolRun project =
        restore({QStringLiteral("--only"), QStringLiteral("Project 6F96"), QStringLiteral("--to"), target()});
    EXPECT_EQ(project.exitCode, 0) << project.out.toStdString() << project.err.toStdString();
    EXPECT_EQ(differencesFromBackup(target(), bridgeFiles()).toStdString(), "");

    // A folder of its own, because the restore before has already created target(); only then does
    // its absence show that nothing was written.
    const QString refused = server.root() + QStringLiteral("/refused");
    const ToolRun ocr =
        restore({QStringLiteral("--only"), QStringLiteral("ocr"), QStringLiteral("--to"), refused});
    // Damage found in the backup's data ends with 1, while a request that is refused ends with 2,
    // as in the tests below.
    EXPECT_EQ(ocr.exitCode, 1) << ocr.out.toStdString() << ocr.err.toStdString();
    EXPECT_TRUE(ocr.err.contains(QStringLiteral("ocr/scan-0001.txt"))) << ocr.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(refused));
}

// ---- in place ----

TEST_P(RestorePart, OneProjectInPlaceReplacesOnlyItsFilesAndSetsThemAside)
{
    // The server goes on working after the backup: the bridge's file changes and it begins a new log,
    // the tunnel (its sibling) changes too, and so does the ocr folder.
    server.writeFile(QStringLiteral("projects/%1Bridge.Varn").arg(bridge), "the bridge, changed since");
    // The backup does not hold this log. To bring the project back as it was, the restore has to
    // move it away, not merely overwrite the files it knows.
    server.writeFile(QStringLiteral("projects/%1_log7").arg(bridge), "a log begun since");
    server.writeFile(QStringLiteral("projects/%1Tunnel.Varn").arg(tunnel), "the tunnel, newer");
    server.writeFile(QStringLiteral("ocr/scan-0002.txt"), "scanned since");
    startService("inactive");

    // Without --to the part goes into the server's own data folder.
    const ToolRun run = restore({QStringLiteral("--only"), bridge});

    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // For an archive the log folder is not compared, as bridgeFiles() leaves it out; it is found
    // again among the files set aside.
    EXPECT_EQ(differencesFromBackup(server.serverPath(), bridgeFiles()).toStdString(), "");
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("projects/%1_log7").arg(bridge))))
        << "the project comes back as it was, without a log begun since";
    // The sibling lies in the same projects folder. Had that folder been swapped as a whole, the
    // older tunnel would be back.
    EXPECT_EQ(readBytes(server.path(QStringLiteral("projects/%1Tunnel.Varn").arg(tunnel))),
              QByteArray("the tunnel, newer"));
    EXPECT_EQ(readBytes(server.path(QStringLiteral("ocr/scan-0002.txt"))), QByteArray("scanned since"));
    EXPECT_TRUE(QFileInfo::exists(server.path(QStringLiteral("projects/readme.txt"))));

    const QStringList asides = entriesOf(server.serverPath(), QStringLiteral("BeforeRestore-*"));
    // One restore makes one folder for what it replaces, and the tool's output has to name it.
    ASSERT_EQ(asides.size(), 1);
    const QString aside = server.path(asides.first());
    EXPECT_TRUE(run.out.contains(aside)) << run.out.toStdString();
    // The same list for both kinds, because it shows what the server held of the project and not
    // what the backup held: the project file, two logs and the log folder. The tunnel and
    // readme.txt are missing from it because they never moved.
    EXPECT_EQ(listTree(aside),
              (QStringList{"projects/", "projects/" + bridge + "Bridge.Varn", "projects/" + bridge + "_log1",
                           "projects/" + bridge + "_log2/", "projects/" + bridge + "_log2/day1.log",
                           "projects/" + bridge + "_log7"}));
    EXPECT_EQ(readBytes(aside + QStringLiteral("/projects/%1Bridge.Varn").arg(bridge)),
              QByteArray("the bridge, changed since"));
    // The working folder of a restore has to be gone once the restore is complete.
    EXPECT_EQ(entriesOf(server.serverPath(), QStringLiteral("RestoreInProgress-*")), QStringList());
}

TEST_P(RestorePart, PgsqlAndTheDatabaseComeBackWholeInPlaceAndTheRestStays)
{
    // The changed version has to give way to the backup's, and since.txt, which the backup lacks,
    // has to go. diff -r would report either of them if it stayed.
    server.writeFile(QStringLiteral("pgsql/PG_VERSION"), "99");
    server.writeFile(QStringLiteral("pgsql/since.txt"), "written since");
    // SQLite looks for a write-ahead log of this name when it opens the database. One that belongs
    // to the replaced file must not stay beside the restored one.
    server.writeFile(QStringLiteral("VarnServerDB.db-wal"), "a log of the current database");
    server.writeFile(QStringLiteral("ocr/scan-0001.txt"), "changed since");
    startService("inactive");

    // One --only takes several parts, and here both items are replaced in a single restore.
    const ToolRun run =
        restore({QStringLiteral("--only"), QStringLiteral("pgsql"), QStringLiteral("VarnServerDB.db")});

    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(
        runProgram(QStringLiteral("diff"), {QStringLiteral("-r"), expectedRoot() + QStringLiteral("/pgsql"),
                                            server.path(QStringLiteral("pgsql"))})
            .toStdString(),
        "");
    EXPECT_EQ(differencesFromBackup(server.serverPath(), {QStringLiteral("VarnServerDB.db")}).toStdString(),
              "");
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("VarnServerDB.db-wal"))));
    EXPECT_EQ(readBytes(server.path(QStringLiteral("ocr/scan-0001.txt"))), QByteArray("changed since"));
    const QStringList asides = entriesOf(server.serverPath(), QStringLiteral("BeforeRestore-*"));
    ASSERT_EQ(asides.size(), 1);
    // Keeps the top level only: "pgsql/" matches, "pgsql/since.txt" does not. The log was set
    // aside together with its database, so the replaced pair can still be used.
    EXPECT_EQ(listTree(server.path(asides.first())).filter(QRegularExpression(QStringLiteral("^[^/]+/?$"))),
              (QStringList{"VarnServerDB.db", "VarnServerDB.db-wal", "pgsql/"}));
    EXPECT_EQ(readBytes(server.path(asides.first() + QStringLiteral("/pgsql/since.txt"))),
              QByteArray("written since"));
}

// A path below an item replaces that file alone, beside the server's newer ones; never through a link in
// the server, which would take it elsewhere.
TEST_P(RestorePart, APathBelowAnItemInPlaceReplacesThatFileAloneAndNeverThroughALink)
{
    startService("inactive");
    const QString summary = QStringLiteral("report/2024/summary.txt");
    const QString elsewhere = server.root() + QStringLiteral("/elsewhere");
    // The file behind the link bears the same name as the one to restore, so a restore that
    // followed the link would overwrite it and the check of its bytes would fail.
    makeTreeIn(elsewhere, {QStringLiteral("summary.txt")}, "not the server's");
    // The real folder has to go first, since a link cannot be made under a name that is taken.
    QDir(server.path(QStringLiteral("report/2024"))).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, server.path(QStringLiteral("report/2024"))));

    const ToolRun throughLink = restore({QStringLiteral("--only"), summary});

    EXPECT_EQ(throughLink.exitCode, 2) << throughLink.out.toStdString() << throughLink.err.toStdString();
    EXPECT_TRUE(throughLink.err.contains(QStringLiteral("is a link; a part is not restored through it")))
        << throughLink.err.toStdString();
    EXPECT_EQ(readBytes(elsewhere + QStringLiteral("/summary.txt")), QByteArray("not the server's"));
    // No folder was set aside, so the link was noticed before the first file moved.
    EXPECT_EQ(entriesOf(server.serverPath(), QStringLiteral("BeforeRestore-*")), QStringList());

    // Removes the link itself; the folder it leads to stays.
    QFile::remove(server.path(QStringLiteral("report/2024")));
    server.writeFile(summary, "changed since");
    // A newer neighbour that the backup does not know. It has to survive, because a single file
    // was asked for and not its folder.
    server.writeFile(QStringLiteral("report/2024/since.txt"), "written since");

    const ToolRun run = restore({QStringLiteral("--only"), summary});

    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(differencesFromBackup(server.serverPath(), {summary}).toStdString(), "");
    EXPECT_EQ(readBytes(server.path(QStringLiteral("report/2024/since.txt"))), QByteArray("written since"));
    const QStringList asides = entriesOf(server.serverPath(), QStringLiteral("BeforeRestore-*"));
    ASSERT_EQ(asides.size(), 1);
    // The replaced file keeps its path below the data folder, so it can be put back where it was.
    // since.txt is not in the list, as it was never moved.
    EXPECT_EQ(listTree(server.path(asides.first())),
              (QStringList{"report/", "report/2024/", "report/" + QString("2024/summary.txt")}));
    EXPECT_EQ(readBytes(server.path(asides.first() + QLatin1Char('/') + summary)),
              QByteArray("changed since"));
}

// The counterpart of the in-place tests above: the only difference that matters is the unit's
// state, active instead of inactive.
TEST_P(RestorePart, InPlaceIsRefusedWhileTheWebServiceRuns)
{
    server.writeFile(QStringLiteral("projects/%1Bridge.Varn").arg(bridge), "the bridge, changed since");
    startService("active");

    const ToolRun run = restore({QStringLiteral("--only"), QStringLiteral("Project 6F96")});

    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("VarnTomcat is running"))) << run.err.toStdString();
    EXPECT_EQ(readBytes(server.path(QStringLiteral("projects/%1Bridge.Varn").arg(bridge))),
              QByteArray("the bridge, changed since"));
    // Neither a folder of replaced files nor a working folder exists, so the refusal came before
    // the restore touched the server.
    EXPECT_EQ(entriesOf(server.serverPath(), QStringLiteral("BeforeRestore-*")), QStringList());
    EXPECT_EQ(entriesOf(server.serverPath(), QStringLiteral("RestoreInProgress-*")), QStringList());
}

// A part restored in place that is killed while it moves is finished by the next run of the tool: the
// project's restored files in place, the ones they replaced set aside, nothing left over.
TEST_P(RestorePart, APartKilledWhileItMovesIsFinishedByTheNextRun)
{
    // strace slows the moves down and setsid makes the whole run killable at once; without either
    // of them the test is skipped, not failed.
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    const QString setsid = QStandardPaths::findExecutable(QStringLiteral("setsid"));
    if (strace.isEmpty() || setsid.isEmpty())
        GTEST_SKIP() << "needs strace and setsid (scripts/setup installs them)";
    server.writeFile(QStringLiteral("projects/%1Bridge.Varn").arg(bridge), "the bridge, changed since");
    server.writeFile(QStringLiteral("projects/%1Tunnel.Varn").arg(tunnel), "the tunnel, newer");
    startService("inactive");

    // Every rename takes half a second, so that the kill lands between two moves.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment is built by hand because restore() runs the tool to its end, while this run
    // has to be wrapped in strace and killed on the way.
    env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus->address());
    QProcess slowed;
    slowed.setProcessEnvironment(env);
    // setsid makes strace the leader of a new process group whose number is the started process's
    // id. The kill below goes to the negative id and so takes strace and the tool together,
    // leaving no tool behind to finish the moves. The delay is in microseconds, 500000 being half
    // a second, and the three names cover the calls a rename can be made with.
    slowed.start(setsid, {strace, QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                          QStringLiteral("/dev/null"), QStringLiteral("-e"),
                          QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
                          QStringLiteral("inject=rename,renameat,renameat2:delay_enter=500000"),
                          QStringLiteral(VARN_TOOL_PATH), QStringLiteral("restore"), kBackupName,
                          QStringLiteral("--only"), bridge});
    ASSERT_TRUE(slowed.waitForStarted());
    // True once something lies in the projects folder of the files set aside, which means that the
    // moves have begun. Before that the folders may not exist yet, and the list is simply empty.
    const auto movedAside = [&] {
        const QStringList asides = entriesOf(server.serverPath(), QStringLiteral("BeforeRestore-*"));
        return !asides.isEmpty() &&
               !entriesOf(server.path(asides.first() + QStringLiteral("/projects")), QStringLiteral("*"))
                    .isEmpty();
    };
    ASSERT_TRUE(waitUntil(movedAside, 60000)) << slowed.readAllStandardError().toStdString();
    ::kill(-static_cast<pid_t>(slowed.processId()), SIGKILL);
    // Waits for the end of the killed process, so the folders are not looked at while it is still
    // going down.
    slowed.waitForFinished(10000);
    // A condition of the test: without the working folder left behind, the restore was either not
    // begun or already over, and the next run would have nothing to finish.
    ASSERT_EQ(entriesOf(server.serverPath(), QStringLiteral("RestoreInProgress-*")).size(), 1)
        << "killed inside its move window";

    // Asks for a different part in a different place, so it is seen that any next run finishes the
    // old restore and not just a repeat of the same command.
    const ToolRun again =
        restore({QStringLiteral("--only"), QStringLiteral("ocr"), QStringLiteral("--to"), target()});

    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("finished a restore stopped half-way")))
        << again.out.toStdString();
    EXPECT_EQ(differencesFromBackup(server.serverPath(), bridgeFiles()).toStdString(), "");
    EXPECT_EQ(readBytes(server.path(QStringLiteral("projects/%1Tunnel.Varn").arg(tunnel))),
              QByteArray("the tunnel, newer"));
    // Still one folder: the second run went on with the one the killed run had begun and did not
    // open another.
    const QStringList asides = entriesOf(server.serverPath(), QStringLiteral("BeforeRestore-*"));
    ASSERT_EQ(asides.size(), 1);
    // The path has to be followed by a line end or a full stop. Had the tool named the projects
    // folder inside it, a slash would come next and neither would match.
    EXPECT_TRUE(again.out.contains(server.path(asides.first()) + QLatin1Char('\n')) ||
                again.out.contains(server.path(asides.first()) + QLatin1Char('.')))
        << "the aside folder is named, not a folder inside it: " << again.out.toStdString();
    EXPECT_EQ(readBytes(server.path(asides.first() + QStringLiteral("/projects/%1Bridge.Varn").arg(bridge))),
              QByteArray("the bridge, changed since"));
    EXPECT_EQ(entriesOf(server.serverPath(), QStringLiteral("RestoreInProgress-*")), QStringList());
}

// ---- refused ----

struct RefusedCase
{
    const char *label;
    QStringList arguments; // after --only; "{target}" stands for a new folder
    // A piece of the message, enough to tell which rule refused the request; an exit code of 2
    // alone could come from a different one.
    const char *refusal;   // in the one error line
};

TEST_P(RestorePart, WhatNamesNothingSafeInTheBackupIsRefusedAndNothingIsWritten)
{
    // The cases without "{target}" ask for a restore in place. No service is started here, yet the
    // expected message is about the part. The last case pairs a good part with a bad one: the
    // request is refused as a whole, so ocr is not written either.
    const QList<RefusedCase> cases{
        {"a part of pgsql",
         {"pgsql/base", "--to", "{target}"},
         "is a part of pgsql, which comes back only whole"},
        {"a part of the database", {"VarnServerDB.db/Project"}, "is a part of VarnServerDB.db"},
        {"pgsql elsewhere",
         {"pgsql", "--to", "{target}"},
         "pgsql comes back only into the server data folder"},
        {"the database elsewhere",
         {"VarnServerDB.db", "--to", "{target}"},
         "comes back only into the server"},
        {"two projects of one name",
         {"Twin", "--to", "{target}"},
         "2 projects are named 'Twin' in the backup: {AAAAAAAA-0000-0000-0000-000000000001}, "
         "{BBBBBBBB-0000-0000-0000-000000000002}; name the one to restore by its GUID"},
        {"an unknown name", {"Harbour", "--to", "{target}"}, "the backup holds no project named 'Harbour'"},
        {"an unknown GUID",
         {"{11111111-2222-3333-4444-555555555555}", "--to", "{target}"},
         "holds no project"},
        {"a path not in the backup",
         {"ocr/none.txt", "--to", "{target}"},
         "the backup holds no ocr/none.txt"},
        {"climbing out", {"../outside.txt", "--to", "{target}"}, "absolute paths and '..' are refused"},
        {"climbing out of an item", {"ocr/../../outside.txt", "--to", "{target}"}, "are refused"},
        {"an absolute path", {"/etc/passwd", "--to", "{target}"}, "absolute paths and '..' are refused"},
        {"below no item", {"Log/x.log", "--to", "{target}"}, "is not a path below an item"},
        {"no WHAT after --only", {"--to", "{target}"}, "restore takes a backup name, optionally --only WHAT"},
        {"one good, one bad", {"ocr", "report/none", "--to", "{target}"}, "the backup holds no report/none"},
    };
    for (const RefusedCase &refused : cases) {
        SCOPED_TRACE(refused.label);
        QStringList arguments{QStringLiteral("--only")};
        // The table cannot know the target's path, which differs from server to server, so the
        // placeholder is replaced here.
        for (const QString &argument : refused.arguments)
            arguments << (argument == QLatin1String("{target}") ? target() : argument);

        const ToolRun run = restore(arguments);

        EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(refused.refusal))) << run.err.toStdString();
        // Exactly one line end: the refusal is a single line, with no usage text or second message
        // after it.
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
        // No case may create the target, so it needs no clearing between rounds, and a folder left
        // by one case would show here.
        EXPECT_FALSE(QFileInfo::exists(target()));
        EXPECT_EQ(entriesOf(server.serverPath(), QStringLiteral("RestoreInProgress-*")), QStringList());
    }
}

// Needs neither a server nor a backup, so it stands outside the fixture and runs once instead of
// once for each kind.
TEST(RestorePartHelp, TheRestoreCommandExplainsItsParts)
{
    QProcess tool;
    tool.start(QStringLiteral(VARN_TOOL_PATH), {QStringLiteral("restore"), QStringLiteral("--help")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    const QString help = QString::fromUtf8(tool.readAllStandardOutput());
    EXPECT_EQ(tool.exitCode(), 0);
    // The usage line has to come first in the output, with nothing printed before it.
    EXPECT_TRUE(help.startsWith(
        QStringLiteral("Usage: VarnBackupTool restore NAME [--only WHAT...] [--from-offsite] [--to FOLDER]")))
        << help.toStdString();
    // The phrase is looked for in one piece, so a line break put between these words in the help
    // text would fail the test.
    EXPECT_TRUE(help.contains(QStringLiteral("by its name in the backup's project database or by its GUID")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestorePart, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Names the two runs after the kind of backup, as in
                             // Kinds/RestorePart.InPlaceIsRefusedWhileTheWebServiceRuns/Archive,
                             // where GoogleTest would otherwise use 0 and 1.
                             return info.param ? "Archive" : "Folder";
                         });

} // namespace
