// The runner of the programs the backup drives, with real processes. Exit codes and output come through
// as the program gave them. Whatever a program starts (a child in the background, one in a session of
// its own, one whose parent went) ends with it: at a stop, at the time limit, when the program ends by
// itself, and when the process running it is killed.

#include "LiveProcesses.h"
#include "ScriptRunnerProcess.h"
#include "VarnChildProcess.h"
#include "VarnProgramRunner.h"
#include "WaitUntil.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kHourMs = 60 * 60 * 1000;

// Each shape of descendant appends "<shape> <pid>" to the file named by $1.
const QString kDescendants =
    QStringLiteral("sleep 600 & echo background $! >> \"$1\"\n"
                   "setsid sleep 600 & echo own-session $! >> \"$1\"\n"
                   "sh -c 'setsid sleep 600 & echo orphaned $! >> \"$1\"' sh \"$1\"\n");
constexpr int kShapes = 3;

QStringList scriptArguments(const QString &script, const QString &argument)
{
    return {QStringLiteral("-c"), script, QStringLiteral("sh"), argument};
}

// The descendants a script recorded, each known by its start time, so they must still run when read.
class RecordedDescendants
{
public:
    QString file() const { return folder.filePath(QStringLiteral("descendants")); }
    QStringList lines() const
    {
        QFile record(file());
        if (!record.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool complete() const { return lines().size() == kShapes; }
    // These, first, and every other process below root, each once; a recorded one named by its shape.
    QList<ProcessIdentity> identifyWithProcessesBelow(qint64 root) const
    {
        QList<ProcessIdentity> processes;
        QSet<qint64> pids;
        for (const QString &line : lines()) {
            ProcessIdentity process = identifyProcess(line.section(QLatin1Char(' '), 1).toLongLong());
            process.name = line.section(QLatin1Char(' '), 0, 0);
            processes << process;
            pids << process.pid;
        }
        for (const ProcessIdentity &process : processesBelow(root)) {
            if (!pids.contains(process.pid))
                processes << process;
        }
        return processes;
    }

private:
    QTemporaryDir folder;
};

// runProgram on a thread of its own, stopped and joined at the latest when it goes.
class BackgroundRun
{
public:
    BackgroundRun(const QStringList &arguments, int timeoutMs)
        : thread([this, arguments, timeoutMs] {
              result = runProgram(QStringLiteral("/bin/sh"), arguments, QStringLiteral("script"),
                                  QProcessEnvironment::systemEnvironment(), timeoutMs, &stop);
              done = true;
          })
    {
    }
    ~BackgroundRun() { finish(true); }
    VarnProgramRun finish(bool stopIt)
    {
        if (stopIt)
            stop = true;
        if (thread.joinable())
            thread.join();
        return result;
    }
    bool isDone() const { return done; }

private:
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    VarnProgramRun result;
    std::thread thread;
};

// The processes still run 5 s after they should have ended; they are killed then, so that a failed
// case leaves nothing behind.
void expectAllEnd(const QList<ProcessIdentity> &processes)
{
    EXPECT_TRUE(waitUntil([&] { return stillRunning(processes).isEmpty(); }, 5000))
        << "still running: " << describeProcesses(stillRunning(processes)).toStdString();
    killStillRunning(processes);
}

enum class Ending
{
    Stop,
    TimeLimit,
    ItsOwnEnd, // the program ends by itself and leaves its descendants running
};

struct EndingCase
{
    const char *name;
    Ending ending;
};

class DescendantsEnd : public ::testing::TestWithParam<EndingCase>
{
};

TEST_P(DescendantsEnd, WithTheProgram)
{
    const Ending ending = GetParam().ending;
    RecordedDescendants recorded;
    const QString go = recorded.file() + QStringLiteral(".go");
    const QString script =
        kDescendants + (ending == Ending::ItsOwnEnd
                            ? QStringLiteral("while [ ! -e \"$1.go\" ]; do sleep 0.05; done")
                            : QStringLiteral("sleep 600"));
    BackgroundRun run(scriptArguments(script, recorded.file()), ending == Ending::TimeLimit ? 5000 : kHourMs);
    ASSERT_TRUE(waitUntil([&] { return recorded.complete() || run.isDone(); }, 30000));
    ASSERT_FALSE(run.isDone()) << recorded.lines().join(' ').toStdString();
    const QList<ProcessIdentity> processes = recorded.identifyWithProcessesBelow(::getpid());
    ASSERT_EQ(stillRunning(processes.mid(0, kShapes)).size(), kShapes)
        << describeProcesses(processes).toStdString();

    if (ending == Ending::ItsOwnEnd)
        QFile(go).open(QIODevice::WriteOnly);
    const VarnProgramRun result = run.finish(ending == Ending::Stop);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.succeeded(), ending == Ending::ItsOwnEnd)
        << result.failure(QStringLiteral("script")).toStdString();
    expectAllEnd(processes);
}

INSTANTIATE_TEST_SUITE_P(Endings, DescendantsEnd,
                         ::testing::Values(EndingCase{"AtAStop", Ending::Stop},
                                           EndingCase{"AtTheTimeLimit", Ending::TimeLimit},
                                           EndingCase{"WhenItEndsByItself", Ending::ItsOwnEnd}),
                         [](const ::testing::TestParamInfo<EndingCase> &info) {
                             return std::string(info.param.name);
                         });

// kill -9, or a SIGTERM, which the programs leave at its default: the process running the program ends
// at once, and the program and all it started go with it.
class KilledRunner : public ::testing::TestWithParam<int>
{
};

TEST_P(KilledRunner, TakesEveryDescendantAlong)
{
    RecordedDescendants recorded;
    ScriptRunnerProcess runner(kDescendants + QStringLiteral("sleep 600"), recorded.file());
    ASSERT_TRUE(runner.start());
    ASSERT_TRUE(waitUntil([&] { return recorded.complete(); }, 30000))
        << recorded.lines().join(' ').toStdString();
    const QList<ProcessIdentity> processes = recorded.identifyWithProcessesBelow(runner.pid());

    ASSERT_TRUE(runner.endWith(GetParam()));
    expectAllEnd(processes);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRunner, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGKILL ? "Sigkill" : "Sigterm");
                         });

// What the program says and how it ends come through unchanged: its standard output kept whole (a NUL,
// no last line end), its error output logged with the last line kept, its exit code or its crash.
struct RelayCase
{
    const char *name;
    const char *script;
    bool finished;
    int exitCode;
    QByteArray output;
    QString lastLine;
};

class ProgramRelay : public ::testing::TestWithParam<RelayCase>
{
};

TEST_P(ProgramRelay, GivesWhatTheProgramGave)
{
    const RelayCase &relay = GetParam();
    QByteArray output;
    const VarnProgramRun run = runProgram(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(relay.script)},
        QStringLiteral("script"), QProcessEnvironment::systemEnvironment(), kHourMs, nullptr, &output);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.finished, relay.finished);
    if (relay.finished) {
        EXPECT_EQ(run.exitCode, relay.exitCode);
    }
    EXPECT_EQ(output, relay.output);
    EXPECT_EQ(run.lastLine, relay.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ProgramRelay,
    ::testing::Values(RelayCase{"Success", "printf 'kept\\n\\000whole'; echo said >&2", true, 0,
                                QByteArray("kept\n\0whole", 11), QStringLiteral("said")},
                      RelayCase{"ExitCode", "echo failing >&2; exit 3", true, 3, QByteArray(),
                                QStringLiteral("failing")},
                      RelayCase{"HighestExitCode", "exit 255", true, 255, QByteArray(), QString()},
                      RelayCase{"Crash", "printf out; echo before >&2; kill -SEGV $$", false, -1,
                                QByteArray("out"), QStringLiteral("before")}),
    [](const ::testing::TestParamInfo<RelayCase> &info) { return std::string(info.param.name); });

TEST(ProgramRunner, AProgramThatIsNotThereIsNotStarted)
{
    for (const QString &program :
         {QStringLiteral("/nonexistent/pg_basebackup"), QStringLiteral("varn-no-such-program-in-path")}) {
        const VarnProgramRun run = runProgram(program, {}, QStringLiteral("missing"),
                                              QProcessEnvironment::systemEnvironment(), kHourMs, nullptr);
        EXPECT_FALSE(run.started) << program.toStdString();
        EXPECT_FALSE(run.lastLine.isEmpty()) << program.toStdString();
    }
}

// The scratch database is asked to stop (PostgreSQL's fast shutdown, SIGINT) through the id the started
// process has, and the program decides how it ends.
TEST(ChildProcess, PassesSigintOnToTheProgram)
{
    VarnChildProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    ASSERT_TRUE(process.startProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("trap 'echo asked; exit 5' INT; echo ready; "
                                              "while :; do sleep 0.05; done")}));
    ASSERT_TRUE(
        waitUntil([&] { return process.bytesAvailable() > 0 || process.waitForReadyRead(50); }, 10000));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 5);
    EXPECT_TRUE(process.readAll().contains("asked"));
}

} // namespace
