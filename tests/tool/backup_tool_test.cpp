// VarnBackupTool as the administrator runs it, on backups the worker made of a sample server: list,
// verify, restore (with the web service on a private bus) and status under a faked clock. unzip, diff
// and Python's zipfile are the independent judges.

#include "../shared/EngineTestSupport.h"
#include "ArchiveDamage.h"
#include "FakeSystemd.h"
#include "PrivateBus.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "VarnBackupAndRestore.h"
#include "VarnRestoreWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kArchiveName = QStringLiteral("2024-05-21-23-00-01.bak");
const QString kFolderName = QStringLiteral("2024-05-20-23-00-01.bak");
const QStringList kItems{"projects", "ocr", "report", "etender", "pgsql", "VarnServerDB.db"};

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

class Tool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.install();
        QString error;
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()}});
        QDir().mkpath(backupFolder());
    }

    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QString backup(const QString &name) const { return backupFolder() + QLatin1Char('/') + name; }

    // A backup of the sample server made by the worker; archive or folder.
    void makeBackup(const QString &name, bool archive)
    {
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackupAndRestoreOption/BackupType"),
                             archive ? QStringLiteral("1") : QStringLiteral("2")}});
        QString target = backup(name);
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        ASSERT_TRUE(worker.backup(target));
    }

    ToolRun runTool(const QStringList &arguments, const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   busAddress.isEmpty() ? QStringLiteral("unix:path=/nonexistent") : busAddress);
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(VARN_TOOL_PATH), arguments);
        tool.waitForFinished(120000);
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromUtf8(tool.readAllStandardOutput()),
                QString::fromUtf8(tool.readAllStandardError())};
    }

    // The web service in state on a private bus that the tool asks.
    void startService(const char *state)
    {
        bus = std::make_unique<PrivateBus>();
        systemd = std::make_unique<FakeSystemd>(bus->address());
        systemd->setUnitState(QStringLiteral("VarnTomcat.service"), QString::fromLatin1(state));
        ASSERT_TRUE(bus->isRunning() && systemd->start()) << systemd->errorText().toStdString();
        busAddress = bus->address();
    }

    // "diff -r" of two trees; empty when they are the same.
    static QString differences(const QString &a, const QString &b)
    {
        return runProgram(QStringLiteral("diff"), {QStringLiteral("-r"), a, b});
    }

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
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeSystemd> systemd;
    QString busAddress;
};

// ---- help and wrong use ----

TEST_F(Tool, EveryVerbExplainsItselfAndWrongUseIsOneLineOnStandardError)
{
    for (const QString verb : {"list", "verify", "restore", "status"}) {
        const ToolRun help = runTool({verb, QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0) << verb.toStdString();
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: VarnBackupTool ") + verb))
            << help.out.toStdString();
    }
    EXPECT_EQ(runTool({QStringLiteral("--help")}).exitCode, 0);
    for (const QStringList &wrong : {QStringList{"frobnicate"}, QStringList{"list", "--bogus"},
                                     QStringList{"verify", "no-such.bak"}, QStringList{"restore"}}) {
        const ToolRun run = runTool(wrong);
        EXPECT_EQ(run.exitCode, 2) << wrong.join(' ').toStdString();
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("VarnBackupTool: "))) << run.err.toStdString();
    }
}

// ---- list ----

TEST_F(Tool, ListShowsEveryBackupNewestFirstWithItsKindSizeAndCompleteness)
{
    makeBackup(kArchiveName, true);
    makeBackup(kFolderName, false);
    writeBytes(backup(QStringLiteral("2024-05-22-23-00-01.bak.unfinished")), "part");
    writeBytes(backup(QStringLiteral("notes.bak")), "a user's own file");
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
            EXPECT_EQ(b.value("size").toDouble(), double(QFileInfo(backup(kArchiveName)).size()));
        }
    }
    EXPECT_EQ(rows, (QStringList{"2024-05-22-23-00-01.bak.unfinished archive incomplete",
                                 kArchiveName + " archive complete", kFolderName + " folder complete"}));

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

    ToolRun run = runTool({QStringLiteral("verify"), QStringLiteral("--all")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(kArchiveName + QStringLiteral(": OK"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(kFolderName + QStringLiteral(": OK")));
    EXPECT_TRUE(run.err.isEmpty()) << "no progress bar when the output is no terminal: "
                                   << run.err.toStdString();

    ASSERT_TRUE(flipByteInEntry(backup(kArchiveName), QStringLiteral("ocr/scan-0001.txt")));
    ASSERT_TRUE(flipByteInEntry(backup(kArchiveName), QStringLiteral("etender/offer.xml")));
    run = runTool({QStringLiteral("verify"), kArchiveName});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(kArchiveName + QStringLiteral(": DAMAGED")));
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("\n  ocr/scan-0001.txt: .*CRC"))))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\n  etender/offer.xml: "))) << run.out.toStdString();

    run = runTool({QStringLiteral("verify"), QStringLiteral("--all")});
    EXPECT_EQ(run.exitCode, 1) << "one damaged backup among whole ones";
    EXPECT_TRUE(run.out.contains(kFolderName + QStringLiteral(": OK")));
}

// ---- restore ----

struct RestoreCase
{
    const char *label;
    bool archive;
};

class RestoreRoundTrip : public Tool, public ::testing::WithParamInterface<RestoreCase>
{
};

TEST_P(RestoreRoundTrip, BringsBackTheBackupAndKeepsTheReplacedItemsAside)
{
    const QString name = GetParam().archive ? kArchiveName : kFolderName;
    makeBackup(name, GetParam().archive);
    // What the backup holds, as an independent reader sees it.
    QString expected = backup(name);
    if (GetParam().archive) {
        expected = server.root() + QStringLiteral("/unzipped");
        runProgram(QStringLiteral("unzip"),
                   {QStringLiteral("-q"), backup(name), QStringLiteral("-d"), expected});
    }
    // The server goes on working after the backup.
    server.writeFile(QStringLiteral("ocr/scan-0001.txt"), "changed");
    QFile::remove(server.path(QStringLiteral("report/2024/summary.txt")));
    server.writeFile(QStringLiteral("projects/new-since.txt"), "new");
    server.writeFile(QStringLiteral("VarnServerDB.db-wal"), "a log that belongs to the current database");
    const QString before = copyOfItems(QStringLiteral("before-restore"));
    QFile::copy(server.path(QStringLiteral("VarnServerDB.db-wal")),
                before + QStringLiteral("/VarnServerDB.db-wal"));
    startService("inactive");

    const ToolRun run = runTool({QStringLiteral("restore"), name});

    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    for (const QString &item : kItems)
        EXPECT_EQ(differences(expected + '/' + item, server.path(item)).toStdString(), "")
            << item.toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("VarnServerDB.db-wal"))));
    const QRegularExpressionMatch aside =
        QRegularExpression(QStringLiteral("The items it replaced are in (.+) \\(this tool")).match(run.out);
    ASSERT_TRUE(aside.hasMatch()) << run.out.toStdString();
    EXPECT_TRUE(aside.captured(1).startsWith(server.path(QStringLiteral("BeforeRestore-"))));
    EXPECT_EQ(differences(before, aside.captured(1)).toStdString(), "");
    EXPECT_EQ(QDir(server.serverPath()).entryList({QStringLiteral("RestoreInProgress-*")}, QDir::AllEntries),
              QStringList());
    EXPECT_EQ(sqliteAnswer(server.path(QStringLiteral("VarnServerDB.db")),
                           QStringLiteral("PRAGMA integrity_check")),
              QStringLiteral("ok"));
}

TEST_P(RestoreRoundTrip, IntoAnotherFolderThatMustBeNewOrEmpty)
{
    const QString name = GetParam().archive ? kArchiveName : kFolderName;
    makeBackup(name, GetParam().archive);
    const QString target = server.root() + QStringLiteral("/elsewhere/new");
    const QStringList serverBefore = listTree(server.serverPath());

    ToolRun run = runTool({QStringLiteral("restore"), name, QStringLiteral("--to"), target});

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(listTree(server.serverPath()), serverBefore) << "the server's data is not touched";
    const QString verifyCopy = server.root() + QStringLiteral("/second");
    ASSERT_EQ(runTool({QStringLiteral("restore"), name, QStringLiteral("--to"), verifyCopy}).exitCode, 0);
    EXPECT_EQ(differences(target, verifyCopy).toStdString(), "");
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/VarnServerDB.db")).isFile());

    run = runTool({QStringLiteral("restore"), name, QStringLiteral("--to"), target});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("choose a new or empty folder with --to")))
        << run.err.toStdString();
}

TEST_F(Tool, AFolderBackupComesBackAsItWasCopiedOddNamesLinksAndModesIncluded)
{
    // What a live server holds and a folder backup keeps as `cp -a` does: a name that is not text, a
    // link inside the data, and the private mode PostgreSQL insists on.
    const QByteArray oddName = server.path(QStringLiteral("report")).toUtf8() + "/caf\xe9.txt";
    ASSERT_EQ(::close(::open(oddName.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("2024"), server.path(QStringLiteral("report/latest"))));
    ASSERT_TRUE(QFile::setPermissions(server.path(QStringLiteral("pgsql")), QFileDevice::ReadOwner |
                                                                                QFileDevice::WriteOwner |
                                                                                QFileDevice::ExeOwner));
    makeBackup(kFolderName, false);
    const QString target = server.root() + QStringLiteral("/restored");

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
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/report/latest")).symLinkTarget(),
              target + QStringLiteral("/report/2024"));
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/pgsql")).permissions() & 0x0077, 0)
        << "nobody else may read the restored PostgreSQL data";
    EXPECT_EQ(
        sqliteAnswer(target + QStringLiteral("/VarnServerDB.db"), QStringLiteral("PRAGMA integrity_check")),
        QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestoreRoundTrip,
                         ::testing::Values(RestoreCase{"Archive", true}, RestoreCase{"Folder", false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(Tool, RestoreIntoTheServerIsRefusedWhileTheWebServiceRuns)
{
    makeBackup(kArchiveName, true);
    server.writeFile(QStringLiteral("ocr/scan-0001.txt"), "changed");
    const QString before = copyOfItems(QStringLiteral("before"));
    startService("active");

    const ToolRun run = runTool({QStringLiteral("restore"), kArchiveName});

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("stop the web service VarnTomcat"))) << run.err.toStdString();
    for (const QString &item : kItems)
        EXPECT_EQ(differences(before + '/' + item, server.path(item)).toStdString(), "")
            << item.toStdString();
    EXPECT_EQ(QDir(server.serverPath())
                  .entryList({QStringLiteral("BeforeRestore-*"), QStringLiteral("RestoreInProgress-*")},
                             QDir::AllEntries),
              QStringList());
}

TEST_F(Tool, AHostileArchiveRestoresNothingOutsideItsTarget)
{
    const QString outside = server.root() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    const QString absoluteName = outside + QStringLiteral("/absolute.txt");
    const QString hostile = backup(QStringLiteral("2024-05-22-23-00-01.bak"));
    ASSERT_TRUE(makeHostileArchive(hostile, absoluteName, outside));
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
    std::function<bool(const QString &backup, const QString &serverItems)> tamper;
    const char *namedEntry; // nullptr: the backup's own name
    bool archive = false;   // the worker makes an archive backup instead of a folder backup
};

void PrintTo(const TamperCase &value, std::ostream *out)
{
    *out << value.label;
}

// The item of the backup becomes a link to the server's own item.
std::function<bool(const QString &, const QString &)> itemAsLink(const QString &item)
{
    return [item](const QString &backup, const QString &serverItems) {
        const QString path = backup + QLatin1Char('/') + item;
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
    if (GetParam().madeByTheWorker)
        makeBackup(kFolderName, GetParam().archive);
    ASSERT_TRUE(GetParam().tamper(path, server.serverPath()));
    const QString named = GetParam().namedEntry ? QString::fromLatin1(GetParam().namedEntry) : kFolderName;

    const ToolRun verify = runTool({QStringLiteral("verify"), kFolderName});
    EXPECT_EQ(verify.exitCode, 1) << verify.out.toStdString() << verify.err.toStdString();
    EXPECT_TRUE(verify.out.contains(QStringLiteral("\n  ") + named + QStringLiteral(": ")))
        << verify.out.toStdString();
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
                       return writeBytes(backup + QStringLiteral("/old-projects/a.Varn"), "an old copy");
                   },
                   "old-projects"},
        TamperCase{"AnArchiveEntryBesideTheItems", true,
                   [](const QString &backup, const QString &) {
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
    const char *record; // backupInfo.log; nullptr: none
    int exitCode;
    const char *firstLine;
};

class Status : public Tool, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(Status, ExitCodeFollowsTheAgeOfTheLastSuccess)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    if (GetParam().record)
        server.writeFile(QStringLiteral("backupInfo.log"), GetParam().record);
    QProcessEnvironment clock;
    clock.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
    clock.insert(QStringLiteral("FAKETIME"), QStringLiteral("@2024-05-21 12:00:00"));
    // A sanitizer build must accept the preloaded clock library ahead of its own runtime.
    clock.insert(QStringLiteral("ASAN_OPTIONS"),
                 qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));

    const ToolRun run = runTool({QStringLiteral("status")}, clock);

    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out.section('\n', 0, 0), QString::fromLatin1(GetParam().firstLine));
    EXPECT_TRUE(run.out.contains(QStringLiteral("Next planned backup:  2024-05-21 23:00")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Backup folder:        ") + backupFolder()));
    EXPECT_TRUE(run.out.contains(QStringLiteral("Web service VarnTomcat:  unknown")));
}

INSTANTIATE_TEST_SUITE_P(
    Ages, Status,
    ::testing::Values(StatusCase{"None", nullptr, 2, "BACKUP CRITICAL - no backup has succeeded yet"},
                      StatusCase{"Today", "2024-05-20-23-00-00\n2024-05-21-02-00-00\n", 0,
                                 "BACKUP OK - last success 2024-05-21-02-00-00, 0 day(s) ago"},
                      StatusCase{"Yesterday", "2024-05-20-23-59-59\n", 0,
                                 "BACKUP OK - last success 2024-05-20-23-59-59, 1 day(s) ago"},
                      StatusCase{"TwoDays", "2024-05-19-00-00-00\n", 1,
                                 "BACKUP WARNING - last success 2024-05-19-00-00-00, 2 day(s) ago"},
                      StatusCase{"SixDays", "2024-05-15-23-00-00\n", 1,
                                 "BACKUP WARNING - last success 2024-05-15-23-00-00, 6 day(s) ago"},
                      StatusCase{"SevenDays", "2024-05-14-23-00-00\n", 2,
                                 "BACKUP CRITICAL - last success 2024-05-14-23-00-00, 7 day(s) ago"},
                      StatusCase{"UnreadableLine", "edited by hand\n", 2,
                                 "BACKUP CRITICAL - no backup has succeeded yet"}),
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
    server.writeConfig(
        {{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
         {QStringLiteral("BackUpParameters/backuptime"), QString::fromLatin1(GetParam().backupTime)}});
    QProcessEnvironment clock;
    clock.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
    clock.insert(QStringLiteral("FAKETIME"), QStringLiteral("@2024-05-21 12:00:00"));
    clock.insert(QStringLiteral("ASAN_OPTIONS"),
                 qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));

    const ToolRun run = runTool({QStringLiteral("status")}, clock);

    EXPECT_TRUE(
        run.out.contains(QStringLiteral("Next planned backup:  ") + QString::fromLatin1(GetParam().shown)))
        << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Times, NextPlanned,
    ::testing::Values(NextPlannedCase{"LaterToday", "23:00", "2024-05-21 23:00"},
                      NextPlannedCase{"OneDigitHourTomorrow", "7:30", "2024-05-22 07:30"},
                      NextPlannedCase{"NotATime", "25:00",
                                      "none: the planned time '25:00' is not a time of day"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
