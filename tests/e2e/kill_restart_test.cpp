// The real program killed (kill -9) in the middle of a backup of either kind, then started again: what
// the killed run left (an unfinished backup, its working folder with copies of the server's data) is
// there after the kill and gone after the restart, no partial backup ever stands under a final name,
// and the next backup is whole. The start-up cleanup never takes a working folder that another live
// process (the administrator's tool, a copy of this program) still uses.

#include "FakeSystemd.h"
#include "FolderHolder.h"
#include "PrivateBus.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "VarnLeftovers.h"
#include "VarnPrivateFolder.h"
#include "WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>

namespace {

const QString kUnit = QStringLiteral("VarnTomcat.service");
const QString kLog = QStringLiteral("Log/AutoBackupLog2024-05-21.log");

enum class Kind
{
    Archive,
    Folder
};

// Where the backup is when it is killed.
enum class Moment
{
    StagingOrCopying, // items copied, waiting for the project database that a writer holds locked
    WritingArchive,   // the archive file being written
};

struct KillCase
{
    const char *name;
    Kind kind;
    Moment moment;
};

const QRegularExpression kFinalName(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.bak$"));
const QRegularExpression
    kUnfinishedName(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.bak\\.unfinished"));

// A private bus whose systemd reports the web service running.
class RunningService
{
public:
    RunningService() : systemd(bus.address()) { systemd.setUnitState(kUnit, QStringLiteral("active")); }
    bool start() { return bus.isRunning() && systemd.start(); }
    QString address() const { return bus.address(); }

private:
    PrivateBus bus;
    FakeSystemd systemd;
};

// A writer's lock on the project database: readers wait while it is held.
class DatabaseWriter
{
public:
    explicit DatabaseWriter(const QString &database)
    {
        ok = sqlite3_open(QFile::encodeName(database).constData(), &db) == SQLITE_OK &&
             sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~DatabaseWriter() { release(); }
    void release()
    {
        if (db) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            db = nullptr;
        }
    }
    bool ok = false;

private:
    sqlite3 *db = nullptr;
};

bool writeRandomFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile random(QStringLiteral("/dev/urandom"));
    QFile file(path);
    if (!random.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly))
        return false;
    while (size > 0) {
        const QByteArray chunk = random.read(qMin<qint64>(size, 1 << 20));
        if (chunk.isEmpty() || file.write(chunk) != chunk.size())
            return false;
        size -= chunk.size();
    }
    return true;
}

class KillAndRestart : public ::testing::TestWithParam<KillCase>
{
protected:
    void SetUp() override
    {
        if (fakeTimeLibrary().isEmpty())
            GTEST_SKIP() << "libfaketime is not installed";
        QString error;
        sample = fillSampleServer(server, &error);
        ASSERT_FALSE(sample.projectGuids.isEmpty()) << error.toStdString();
        QDir().mkpath(server.path(QStringLiteral("Log")));
        // The last success three days back: each start backs up at once.
        server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()},
                            {QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("23:00")},
                            {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("20")},
                            {QStringLiteral("BackupAndRestoreOption/BackupType"),
                             GetParam().kind == Kind::Folder ? QStringLiteral("2") : QStringLiteral("1")}});
        ASSERT_TRUE(service.start());
    }

    ProgramOptions startingAt(const QString &moment) const
    {
        ProgramOptions options;
        options.fakeStart = moment;
        options.systemBusAddress = service.address();
        options.tmpDir = tmpDir();
        return options;
    }

    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QString tmpDir() const { return server.root() + QStringLiteral("/tmp"); }
    QStringList backupEntries() const
    {
        return QDir(backupFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList entriesMatching(const QRegularExpression &pattern) const
    {
        return backupEntries().filter(pattern);
    }
    // The program's working folders: a braced UUID holding the program's marker.
    QStringList workingFolders() const
    {
        QStringList folders;
        for (const QFileInfo &entry : QDir(tmpDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!QUuid::fromString(entry.fileName()).isNull() &&
                QFileInfo::exists(entry.filePath() + QStringLiteral("/.VarnServerAutoBackup-working-folder")))
                folders << entry.filePath();
        }
        return folders;
    }
    QStringList recordLines() const
    {
        return readTextFile(server.path(QStringLiteral("backupInfo.log"))).split('\n', Qt::SkipEmptyParts);
    }
    QString log() const { return readTextFile(server.path(kLog)); }

    // True when the condition held while the program ran; the program is then stopped where it is.
    // Polled often: some moments last only a fraction of a second.
    bool stopWhen(RunningProgram &program, const std::function<bool()> &condition) const
    {
        bool held = false;
        waitUntil(
            [&] {
                held = condition();
                return held || !program.isRunning() || recordLines().size() > 1;
            },
            120000, 2);
        return held && ::kill(static_cast<pid_t>(program.pid()), SIGSTOP) == 0;
    }

    TempServer server;
    SampleServerData sample;
    RunningService service;
};

TEST_P(KillAndRestart, LeftoversGoAtTheNextStartAndTheNextBackupIsWhole)
{
    const KillCase &kill = GetParam();
    const QString database = server.path(QStringLiteral("VarnServerDB.db"));
    // Copies keep the source's permissions: the working folder holds read-only copies too.
    ASSERT_TRUE(
        QFile::setPermissions(server.path(QStringLiteral("pgsql/PG_VERSION")), QFileDevice::ReadOwner));
    DatabaseWriter writer(database);
    if (kill.moment == Moment::StagingOrCopying)
        ASSERT_TRUE(writer.ok);
    else
        writer.release();
    if (kill.moment == Moment::WritingArchive) {
        // Enough data that the archive takes a while to write.
        for (int part = 0; part < 4; ++part)
            ASSERT_TRUE(writeRandomFile(server.path(QStringLiteral("ocr/big-%1.bin").arg(part)), 16 << 20));
    }

    auto killed = std::make_unique<RunningProgram>(server, startingAt(QStringLiteral("2024-05-21 12:00:00")));
    ASSERT_TRUE(killed->start());
    const auto partialCopyMade = [&] {
        if (kill.kind == Kind::Folder) {
            const QStringList unfinished = entriesMatching(kUnfinishedName);
            return !unfinished.isEmpty() && QFileInfo::exists(backupFolder() + '/' + unfinished.first() +
                                                              QStringLiteral("/pgsql/PG_VERSION"));
        }
        if (kill.moment == Moment::WritingArchive)
            return writesBelow(killed->pid(), backupFolder());
        const QStringList working = workingFolders();
        return !working.isEmpty() && QFileInfo::exists(working.first() + QStringLiteral("/pgsql/PG_VERSION"));
    };
    ASSERT_TRUE(stopWhen(*killed, partialCopyMade)) << log().toStdString();

    // Stopped mid-backup: the unfinished backup or the working folder is there, nothing under a final name,
    // and the lock file that the attempt holds on its unfinished backup.
    const QStringList leftBackups = entriesMatching(kUnfinishedName);
    const QStringList leftLocks = leftBackups.filter(QRegularExpression(QStringLiteral("\\.in-use-\\d+$")));
    const QStringList leftFolders = workingFolders();
    EXPECT_TRUE(entriesMatching(kFinalName).isEmpty()) << backupEntries().join(' ').toStdString();
    EXPECT_EQ(leftLocks.size(), 1) << backupEntries().join(' ').toStdString();
    if (kill.kind == Kind::Folder)
        EXPECT_EQ(leftBackups.size() - leftLocks.size(), 1) << backupEntries().join(' ').toStdString();
    else
        EXPECT_EQ(leftFolders.size(), 1) << "the staging folder of an archive backup";

    // The start-up cleanup of another copy of the program (one with a guard of its own, on the same backup
    // folder) leaves the working folder and the unfinished backup of a live (here: stopped) program alone.
    {
        const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmpDir()));
        const QStringList removed = removeLeftovers(backupFolder());
        if (wasSet)
            qputenv("TMPDIR", previous);
        else
            qunsetenv("TMPDIR");
        EXPECT_TRUE(removed.isEmpty()) << removed.join(' ').toStdString();
        EXPECT_EQ(workingFolders(), leftFolders);
        EXPECT_EQ(entriesMatching(kUnfinishedName), leftBackups);
    }

    killed->kill();
    killed.reset();
    writer.release();
    EXPECT_EQ(entriesMatching(kUnfinishedName), leftBackups) << "the kill left its unfinished backup";
    EXPECT_EQ(workingFolders(), leftFolders) << "the kill left its working folder";
    EXPECT_EQ(recordLines().size(), 1);

    // An hour later, so that the next backup has a name of its own and the leftovers can only go through
    // the start-up cleanup.
    RunningProgram restarted(server, startingAt(QStringLiteral("2024-05-21 13:00:00")));
    ASSERT_TRUE(restarted.start());
    ASSERT_TRUE(waitUntil([&] { return recordLines().size() == 2; }, 120000)) << log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return workingFolders().isEmpty(); }, 10000));
    const QStringList entries = backupEntries();
    ASSERT_EQ(entries.size(), 1) << entries.join(' ').toStdString();
    const QString made = entries.first();
    EXPECT_TRUE(kFinalName.match(made).hasMatch()) << made.toStdString();
    EXPECT_TRUE(made.startsWith(QStringLiteral("2024-05-21-13-00-"))) << made.toStdString();
    const QString text = log();
    for (const QString &leftover : leftBackups)
        EXPECT_TRUE(text.contains(QStringLiteral("removed a leftover of an earlier run: ") + backupFolder() +
                                  '/' + leftover))
            << leftover.toStdString() << "\n"
            << text.toStdString();
    for (const QString &leftover : leftFolders)
        EXPECT_TRUE(text.contains(QStringLiteral("removed a leftover of an earlier run: ") + leftover))
            << leftover.toStdString();

    const QString backup = backupFolder() + '/' + made;
    if (kill.kind == Kind::Archive) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), backup});
        ASSERT_TRUE(unzip.waitForFinished(120000));
        EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
        QProcess list;
        list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), backup});
        ASSERT_TRUE(list.waitForFinished(60000));
        const QString names = QString::fromUtf8(list.readAll());
        for (const char *item : {"VarnServerDB.db", "pgsql/PG_VERSION", "ocr/scan-0001.txt"})
            EXPECT_TRUE(names.contains(QString::fromLatin1(item))) << item << "\n" << names.toStdString();
    } else {
        for (const QString &file : sample.files)
            EXPECT_TRUE(QFileInfo::exists(backup + '/' + file)) << file.toStdString();
        EXPECT_EQ(readTextFile(backup + QStringLiteral("/ocr/scan-0001.txt")),
                  readTextFile(server.path(QStringLiteral("ocr/scan-0001.txt"))));
    }
}

// The administrator's tool may be at work in its own working folder while the program starts.
TEST(StartUpCleanup, KeepsAWorkingFolderInUseByAnotherProcess)
{
    TempServer server;
    QDir().mkpath(server.path(QStringLiteral("Log")));
    const QString tmp = server.root() + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    FolderHolder live(tmp + '/' + QUuid::createUuid().toString());
    FolderHolder dead(tmp + '/' + QUuid::createUuid().toString());
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(dead.start());
    dead.kill();

    ProgramOptions options;
    options.tmpDir = tmp;
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());
    // The removals are logged once the whole pass is done.
    const auto log = [&] {
        const QStringList files = QDir(server.path(QStringLiteral("Log"))).entryList(QDir::Files);
        return files.isEmpty() ? QString()
                               : readTextFile(server.path(QStringLiteral("Log/")) + files.first());
    };
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("removed a leftover")); }, 20000))
        << log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dead.folder()));
    EXPECT_TRUE(QFileInfo::exists(live.folder())) << log().toStdString();
    EXPECT_FALSE(log().contains(live.folder()));
    EXPECT_TRUE(program.isRunning());
}

// Where a removal of a working folder is when it is killed.
struct RemovalKill
{
    const char *name;
    double removedShare; // killed once this share of the copies is gone; 0: as the marker leaves its folder
};

class KilledRemoval : public ::testing::TestWithParam<RemovalKill>
{
};

// A working folder's removal killed part way (right after "backup Release end", a staging folder of many
// copies is being removed) leaves something that the next start's cleanup still knows as ours and takes.
TEST_P(KilledRemoval, WhatItLeavesGoesAtTheNextStart)
{
    constexpr int kCopies = 20000;
    TempServer server;
    QDir().mkpath(server.path(QStringLiteral("Log")));
    const QString tmp = server.root() + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    const QString name = QUuid::createUuid().toString();
    FolderHolder remover(tmp + '/' + name);
    ASSERT_TRUE(remover.start());
    for (int i = 0; i < kCopies; ++i) {
        QFile copy(remover.folder() + QStringLiteral("/copy-%1").arg(i));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write("copied data") > 0);
    }
    const QString marker = remover.folder() + QStringLiteral("/.VarnServerAutoBackup-working-folder");
    ASSERT_TRUE(QFileInfo::exists(marker));
    // Whatever is left of the folder, under any name that begins with its own.
    const auto left = [&] {
        QStringList found;
        for (const QFileInfo &entry :
             QDir(tmp).entryInfoList({name + '*'}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            found << entry.filePath();
        return found;
    };
    const auto copiesLeft = [&] {
        int count = 0;
        for (const QString &folder : left())
            count += QDir(folder).entryList({QStringLiteral("copy-*")}, QDir::Files).size();
        return count;
    };

    const double share = GetParam().removedShare;
    // One copy in a hundred stands for its share of the folder: looked at quickly, while the whole
    // count would take longer than many slices of the removal.
    const auto sampleLeft = [&] {
        int count = 0;
        for (const QString &folder : left()) {
            for (int i = 0; i < kCopies; i += 100)
                count += QFileInfo::exists(folder + QStringLiteral("/copy-%1").arg(i)) ? 1 : 0;
        }
        return count;
    };
    const auto reached = [&] {
        return share == 0 ? !QFileInfo::exists(marker) : sampleLeft() <= (kCopies / 100) * (1 - share);
    };
    // The removal goes on in short slices and is looked at while held still, so that the kill lands where
    // the look found it, however busy the machine.
    const unsigned long sliceUs = 300;
    ASSERT_TRUE(remover.askToRemove());
    QElapsedTimer waited;
    waited.start();
    bool killPoint = false;
    while (!killPoint && waited.elapsed() < 60000) {
        ASSERT_TRUE(remover.pause());
        killPoint = reached();
        if (!killPoint) {
            remover.resume();
            QThread::usleep(sliceUs);
        }
    }
    ASSERT_TRUE(killPoint);
    remover.kill();
    ASSERT_FALSE(left().isEmpty()) << "the removal ended before it could be killed";

    ProgramOptions options;
    options.tmpDir = tmp;
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitUntil([&] { return left().isEmpty(); }, 30000))
        << left().join(' ').toStdString() << " left with " << copiesLeft() << " copies";
    ASSERT_TRUE(waitUntil([&] { return programLog(server).contains(remover.folder()); }, 10000));
    EXPECT_TRUE(programLog(server).contains(QStringLiteral("removed a leftover of an earlier run: ") +
                                            remover.folder()))
        << programLog(server).toStdString();
    EXPECT_TRUE(program.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledRemoval,
                         ::testing::Values(RemovalKill{"AsTheMarkerLeavesItsFolder", 0},
                                           RemovalKill{"AQuarterIn", 0.25}, RemovalKill{"HalfWay", 0.5},
                                           RemovalKill{"ThreeQuartersIn", 0.75}),
                         [](const ::testing::TestParamInfo<RemovalKill> &info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(
    Kinds, KillAndRestart,
    ::testing::Values(KillCase{"FolderBackupWhileCopying", Kind::Folder, Moment::StagingOrCopying},
                      KillCase{"ArchiveBackupWhileStaging", Kind::Archive, Moment::StagingOrCopying},
                      KillCase{"ArchiveBackupWhileWritingTheArchive", Kind::Archive, Moment::WritingArchive}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

} // namespace
