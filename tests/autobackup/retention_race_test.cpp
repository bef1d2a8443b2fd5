// Retention against the administrator's tool and against being stopped: a verify that starts at any
// moment of a pass sees its backup whole or hears that it is gone, never damaged; a removal killed at any
// moment leaves no half backup under a backup's name, and the next pass (or start) finishes it.

#include "FixedClock.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupFileCycleClean.h"
#include "VarnBackupRemoval.h"
#include "VarnLeftovers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QDateTime kNow(QDate(2024, 5, 21), QTime(12, 0, 0));
const QString kNewest = QStringLiteral("2099-12-31-23-59-59.bak");

bool runPass(const QString &folder, int days)
{
    CycleCleanInfo request;
    request.path = folder;
    request.nameFilters = QStringList{QStringLiteral("*.bak")};
    request.days = days;
    VarnBackupFileCycleClean cleaner;
    cleaner.setCleanInfo(request);
    return cleaner.doCleanFiles();
}

QStringList entryNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A name of an old backup, one per round and kind.
QString oldName(int round, bool folder)
{
    return varnbackupcatalog::backupName(
        QDateTime(QDate(2024, 4, 1), QTime(0, 0)).addSecs(round * 2 + folder));
}

void copyBackup(const QString &from, const QString &to)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}), 0);
}

// A sample server with one folder backup and one archive backup of it, made by the worker, kept outside
// the backup folder as the originals that each round copies in under an old name.
class RetentionAgainstTheTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.install();
        QString error;
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        QDir().mkpath(backupFolder());
        QDir().mkpath(originals());
        for (const bool archive : {true, false}) {
            server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), originals()},
                                {QStringLiteral("BackupAndRestoreOption/BackupType"),
                                 archive ? QStringLiteral("1") : QStringLiteral("2")}});
            QString target = original(!archive);
            VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
            ASSERT_TRUE(worker.backup(target));
        }
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()}});
        makeTreeIn(backupFolder(), {kNewest});
    }

    QString backupFolder() const { return server.root() + QStringLiteral("/backups"); }
    QString originals() const { return server.root() + QStringLiteral("/originals"); }
    QString original(bool folder) const
    {
        return originals() + (folder ? QStringLiteral("/2024-05-20-23-00-01.bak")
                                     : QStringLiteral("/2024-05-21-23-00-01.bak"));
    }

    void startVerify(QProcess &tool, const QString &path)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(VARN_TOOL_PATH), {QStringLiteral("verify"), path});
    }

    TempServer server;
};

TEST_F(RetentionAgainstTheTool, AVerifyStartedAtAnyMomentSeesItsBackupWholeOrGone)
{
    FixedClock clock(kNow);
    // How long one verify takes here: the passes start anywhere from before it to after it.
    QElapsedTimer timer;
    timer.start();
    {
        QProcess tool;
        startVerify(tool, original(true));
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0)
            << tool.readAllStandardOutput().toStdString() << tool.readAllStandardError().toStdString();
    }
    const int window = static_cast<int>(timer.elapsed()) + 10;

    int whole = 0;
    int gone = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const QString paths[] = {backupFolder() + QLatin1Char('/') + oldName(round, true),
                                 backupFolder() + QLatin1Char('/') + oldName(round, false)};
        copyBackup(original(true), paths[0]);
        copyBackup(original(false), paths[1]);
        QProcess tools[2];
        for (int i = 0; i < 2; ++i)
            startVerify(tools[i], paths[i]);
        QThread::msleep(QRandomGenerator::global()->bounded(window));
        EXPECT_TRUE(runPass(backupFolder(), 20));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(tools[i].waitForFinished(60000));
            const QString out = QString::fromUtf8(tools[i].readAllStandardOutput());
            const QString err = QString::fromUtf8(tools[i].readAllStandardError());
            ASSERT_EQ(tools[i].exitStatus(), QProcess::NormalExit) << err.toStdString();
            if (tools[i].exitCode() == 0) {
                EXPECT_TRUE(out.contains(QStringLiteral(": OK ("))) << out.toStdString();
                ++whole;
            } else {
                // Never damaged: gone before the verify found it, or refused because it is being removed.
                EXPECT_EQ(tools[i].exitCode(), 2) << out.toStdString() << err.toStdString();
                EXPECT_FALSE(out.contains(QStringLiteral("DAMAGED"))) << out.toStdString();
                // Refused while retention held the backup: retention may have backed off as well (it saw
                // the verify's lock), and the next pass takes the backup.
                EXPECT_TRUE(err.contains(QStringLiteral("the backup is being removed")) ||
                            !QFileInfo::exists(paths[i]))
                    << err.toStdString();
                ++gone;
            }
        }
        if (HasFailure())
            return;
    }
    // A pass that met a running verify left that backup; the next pass takes it.
    EXPECT_TRUE(runPass(backupFolder(), 20));
    EXPECT_EQ(entryNames(backupFolder()), QStringList{kNewest});
    // Both sides of the race were reached: some verifies ran whole, some came too late.
    EXPECT_GT(whole, 0);
    EXPECT_GT(gone, 0);
}

// A removal killed at any moment: the backup is either whole under its name or out of the backup names,
// and what is left is finished by the next pass.
TEST(RetentionKilled, NeverLeavesAHalfBackupUnderABackupName)
{
    FixedClock clock(kNow);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/backups");
    const QString original = dir.path() + QStringLiteral("/original");
    QStringList files;
    for (int i = 0; i < 3000; ++i)
        files << QStringLiteral("projects/p%1/f%2.Varn").arg(i % 30).arg(i);
    makeTreeIn(original, files);
    const QStringList whole = listTree(original);
    makeTreeIn(folder, {kNewest});

    int killedHalfWay = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const QString backup = folder + QLatin1Char('/') + oldName(round, true);
        copyBackup(original, backup);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QString failure;
            _exit(static_cast<int>(varnbackupremoval::removeBackup(backup, failure)));
        }
        if (round % 2 == 0) {
            // Anywhere from before the claim to the end of the removal.
            QThread::usleep(QRandomGenerator::global()->bounded(30000));
        } else {
            // Half-way for sure, however slow the machine: once the folder has left the backup names,
            // a moment into emptying it.
            QElapsedTimer waited;
            waited.start();
            while (!QFileInfo::exists(varnbackupremoval::removingPath(backup)) && waited.elapsed() < 10000)
                QThread::usleep(100);
            QThread::usleep(QRandomGenerator::global()->bounded(2000));
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        // Every entry listed as a backup is whole; what is half removed is under no backup's name.
        for (const VarnBackupEntry &entry : varnbackupcatalog::listBackups(folder)) {
            if (entry.name != kNewest) {
                EXPECT_EQ(listTree(entry.path), whole) << entry.path.toStdString();
            }
        }
        killedHalfWay += QFileInfo::exists(varnbackupremoval::removingPath(backup)) ? 1 : 0;

        // The next pass finishes what was begun. Only a remover killed inside the writing of its claim
        // file leaves a claim that reads as held until it is old enough to be taken over (QLockFile):
        // that backup then stays whole under its name for a later pass.
        EXPECT_TRUE(runPass(folder, 20));
        EXPECT_FALSE(QFileInfo::exists(varnbackupremoval::removingPath(backup)));
        if (QFileInfo::exists(backup)) {
            EXPECT_EQ(listTree(backup), whole);
            EXPECT_EQ(QFileInfo(backup + QStringLiteral(".removal-claim")).size(), 0);
        }
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(entryNames(folder).filter(QStringLiteral(".removing")).isEmpty());
    EXPECT_GT(killedHalfWay, 0) << "no removal was caught half-way";
}

// What a stopped removal left is no backup to anyone, and the next start removes it.
TEST(RetentionKilled, ARemovingLeftoverIsNoBackupAndGoesAtTheNextStart)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString stopped = folder + QStringLiteral("/2024-04-01-23-00-00.bak.removing");
    const QStringList foreign{"notes.bak.removing/keep.txt", "2024-04-01.bak.removing/keep.txt"};
    makeTreeIn(folder, {"2024-04-01-23-00-00.bak.removing/projects/a.Varn", kNewest});
    makeTreeIn(folder, foreign);

    EXPECT_FALSE(varnbackupcatalog::stampOfBackupName(QFileInfo(stopped).fileName()).isValid());
    const QList<VarnBackupEntry> listed = varnbackupcatalog::listBackups(folder);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().name, kNewest);

    EXPECT_EQ(removeLeftovers(folder).filter(QStringLiteral(".removing")), QStringList{stopped});
    EXPECT_EQ(listTree(folder), QStringList({"2024-04-01.bak.removing/", "2024-04-01.bak.removing/keep.txt",
                                             kNewest, "notes.bak.removing/", "notes.bak.removing/keep.txt"}));
}

} // namespace
