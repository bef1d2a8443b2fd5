// The real program's start: one copy per machine, the log file of the start date, arguments ignored.

#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "TempServer.h"
#include "VarnRestoreJournal.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <vector>

namespace {

// Each test starts real copies of the program against a temporary server and judges them from
// outside: by the lock they hold, their exit code and output, and the files and log lines they
// leave. The server is declared before the programs that use it, so it outlives them. Copies that
// must compete for one lock get the same TMPDIR from this helper, or a lock file named in the
// options. A step that depends on an earlier one first waits for a visible sign of it, such as a
// held lock or an existing log.
ProgramOptions inTmp(const QString &tmpDir, const QStringList &arguments = {})
{
    ProgramOptions options;
    options.tmpDir = tmpDir;
    options.arguments = arguments;
    return options;
}

TEST(SingleInstance, SecondCopyExitsWithOneSilentlyAndFirstRunsOn)
{
    TempServer server;
    QDir().mkpath(server.path("Log"));
    const QString tmp = server.root() + "/tmp";
    RunningProgram first(server, inTmp(tmp));
    ASSERT_TRUE(first.start());
    // Without this wait the second copy could take the lock first, and the first would be the one
    // to exit with 1.
    ASSERT_TRUE(waitUntil([&] { return first.holdsLock(); }, 10000));

    // The extra arguments must change nothing: the refusal stays silent and the exit code is still
    // 1.
    RunningProgram second(server, inTmp(tmp, {"--some-option", "value"}));
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.standardOutput().isEmpty());
    EXPECT_TRUE(second.standardError().isEmpty()) << second.standardError().constData();
    EXPECT_TRUE(first.isRunning());
}

TEST(SingleInstance, NewStartSucceedsAfterTheRunningCopyWasKilled)
{
    TempServer server;
    const QString tmp = server.root() + "/tmp";
    RunningProgram killed(server, inTmp(tmp));
    ASSERT_TRUE(killed.start());
    // The kill must hit a copy that already holds the lock. SIGKILL cannot be caught, so that copy
    // gets no chance to tidy up before the next start.
    ASSERT_TRUE(waitUntil([&] { return killed.holdsLock(); }, 10000));
    ::kill(static_cast<pid_t>(killed.pid()), SIGKILL);
    ASSERT_TRUE(killed.waitForExit(5000));

    RunningProgram next(server, inTmp(tmp));
    ASSERT_TRUE(next.start());
    EXPECT_FALSE(next.waitForExit(2000)) << "the copy started after a kill -9 was refused";
    // Still running need not mean holding the lock yet on a busy machine: the next copy must meet it.
    ASSERT_TRUE(waitUntil([&] { return next.holdsLock(); }, 10000));

    // A third copy proves that the lock taken after the kill really excludes others, not just that
    // starting works again.
    RunningProgram refused(server, inTmp(tmp));
    ASSERT_TRUE(refused.start());
    ASSERT_TRUE(refused.waitForExit(10000));
    EXPECT_EQ(refused.exitCode(), 1);
}

// Temporary-file cleaners may empty TMPDIR while a copy runs: the lock lives elsewhere and still refuses
// a second copy, also one started with another TMPDIR.
TEST(SingleInstance, LockSurvivesTheCleaningOfTheTemporaryFolder)
{
    TempServer server;
    QDir().mkpath(server.path("Log"));
    ProgramOptions options = inTmp(server.root() + "/tmp");
    // The lock lies beside the temporary folder, not in it, so removing that folder below leaves
    // it alone.
    options.lockFile = server.root() + "/lock/VarnServerAutoBackup.lock";
    QDir().mkpath(server.root() + "/lock");
    RunningProgram first(server, options);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(waitUntil([&] { return first.holdsLock(); }, 10000));
    ASSERT_TRUE(QDir(options.tmpDir).removeRecursively());

    // Only TMPDIR changes; the lock file stays the same, so the refusal cannot depend on a shared
    // temporary folder.
    options.tmpDir = server.root() + "/other-tmp";
    RunningProgram second(server, options);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(QFileInfo::exists(options.lockFile));
}

TEST(SingleInstance, OfTwentyPairsStartedTogetherExactlyOneOfEachSurvives)
{
    TempServer server;
    constexpr int kPairs = 20;
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (int pair = 0; pair < kPairs; ++pair) {
        // Both copies of a pair share one folder and differ from other pairs only by it: pair 3
        // uses tmp3 and sits at indexes 6 and 7.
        const QString tmp = server.root() + QString("/tmp%1").arg(pair);
        programs.push_back(std::make_unique<RunningProgram>(server, inTmp(tmp)));
        programs.push_back(std::make_unique<RunningProgram>(server, inTmp(tmp)));
    }
    // All forty objects exist before the first start, and nothing waits for a lock in between, so
    // the two copies of a pair really race.
    for (auto &program : programs)
        ASSERT_TRUE(program->start());

    for (int pair = 0; pair < kPairs; ++pair) {
        RunningProgram &a = *programs[2 * pair];
        RunningProgram &b = *programs[2 * pair + 1];
        // One exit is enough to go on. If both copies had ended, a would count as the loser and b
        // as the winner, and the check that the winner still runs would fail.
        ASSERT_TRUE(waitUntil([&] { return !a.isRunning() || !b.isRunning(); }, 30000)) << "pair " << pair;
        RunningProgram &loser = a.isRunning() ? b : a;
        RunningProgram &winner = a.isRunning() ? a : b;
        EXPECT_EQ(loser.exitCode(), 1) << "pair " << pair;
        EXPECT_FALSE(winner.waitForExit(300)) << "pair " << pair;
    }
}

TEST(StartLog, NamedByStartDateAlsoAfterMidnight)
{
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    TempServer server;
    QDir().mkpath(server.path("Log"));
    ProgramOptions options;
    // Two seconds before midnight: the 3.5 second pause below brings the program's clock to at
    // least 00:00:01 on the next day.
    options.fakeStart = "2024-05-21 23:59:58";
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());

    // A settings change after midnight makes the program write a line.
    const QString log = server.path("Log/AutoBackupLog2024-05-21.log");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(log); }, 10000));
    // The settings file must be watched before it is changed, or the change could pass unnoticed
    // and no line would be written.
    ASSERT_TRUE(waitUntil([&] { return watchesWithInotify(program.pid()); }, 10000));
    // A deliberate pause, not a wait: the program's clock, started before its log file was named, passes
    // midnight within it.
    QThread::msleep(3500);
    server.writeConfig({{"BackUpParameters/backuptime", "06:15"}});

    // The line must carry the new date although it stands in the old date's file. The pattern
    // starts with a newline alternative because ^ alone matches only at the start of the whole
    // text.
    const QRegularExpression line(R"((?:^|\n)2024-05-22 00:00:\d\d\.\d{3}-\[src/autobackup/\w+\.cpp:\d+\] )"
                                  R"(INFO Modified: serverconfig\.ini \n)");
    EXPECT_TRUE(waitUntil([&] { return line.match(readTextFile(log)).hasMatch(); }, 15000))
        << qPrintable(readTextFile(log));
    EXPECT_FALSE(QFileInfo::exists(server.path("Log/AutoBackupLog2024-05-22.log")));
    EXPECT_TRUE(program.isRunning());
}

TEST(StartLog, MissingLogFolderLeavesTheProgramRunning)
{
    TempServer server;
    RunningProgram program(server);
    ASSERT_TRUE(program.start());
    // No Log folder was made for this server; the program must neither exit over that nor create
    // the folder itself.
    EXPECT_FALSE(program.waitForExit(2000));
    EXPECT_FALSE(QFileInfo::exists(server.path("Log")));
}

// A restore into the server that was killed between its moves is finished at start, before any backup
// could copy a half-restored server.
TEST(Start, FinishesARestoreThatStoppedHalfWay)
{
    TempServer server;
    QDir().mkpath(server.path("Log"));
    const QString staging = server.path("RestoreInProgress-2024-05-21-12-00-00");
    const QString aside = server.path("BeforeRestore-2024-05-21-12-00-00");
    // For each item the live folder first moves aside, then the staged one takes its place: ocr
    // goes to aside/ocr, then staging/ocr becomes ocr. The order matters, as a rename cannot
    // replace a folder that still has files.
    QList<VarnRestoreMove> asides;
    QList<VarnRestoreMove> places;
    for (const QString item : {"ocr", "report"}) {
        server.writeFile(item + "/data.txt", "old");
        makeTreeIn(staging, {item + "/data.txt"}, "new");
        asides << VarnRestoreMove{server.path(item), aside + '/' + item};
        places << VarnRestoreMove{staging + '/' + item, server.path(item)};
    }
    QString error;
    // The journal is written while nothing has moved yet, so it lists the full plan, including the
    // move made by hand below.
    ASSERT_TRUE(varnrestorejournal::write(staging, asides, places, error)) << error.toStdString();
    // Killed after the first item went aside.
    QDir().mkdir(aside);
    // The program now finds ocr aside, report still live and both new folders staged: one move
    // aside and two into place remain.
    ASSERT_TRUE(QDir().rename(asides.first().from, asides.first().to));

    RunningProgram program(server, inTmp(server.root() + "/tmp"));
    ASSERT_TRUE(program.start());

    const QString log = server.path("Log");
    // The staging folder's disappearance marks the end of the moves; reading the items earlier
    // could catch them half-way.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(staging); }, 20000));
    for (const QString item : {"ocr", "report"}) {
        EXPECT_EQ(readTextFile(server.path(item + "/data.txt")), "new") << item.toStdString();
        EXPECT_EQ(readTextFile(aside + '/' + item + "/data.txt"), "old") << item.toStdString();
    }
    const QStringList logs = QDir(log).entryList({"AutoBackupLog*.log"}, QDir::Files);
    // The log's name depends on today's date, so it is looked up by pattern; exactly one match
    // makes first() valid below.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(waitUntil(
        [&] {
            return readTextFile(log + '/' + logs.first()).contains("finished a restore stopped half-way");
        },
        10000));
}

} // namespace
