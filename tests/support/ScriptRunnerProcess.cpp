/*
 * Plays both sides of a restarted test program. The parent puts script and argument into two
 * environment variables and starts its own executable; in that child, runScriptIfAsked() finds
 * them, runs the script and exits. It therefore has to be called before the child begins any
 * tests.
 */
#include "ScriptRunnerProcess.h"

#include "VarnProgramRunner.h"

#include <QCoreApplication>

#include <cstdlib>

#include <signal.h>

namespace {

const char *const kScriptVariable = "VARN_TEST_RUN_SCRIPT";
const char *const kArgumentVariable = "VARN_TEST_RUN_SCRIPT_ARGUMENT";
constexpr int kHourMs = 60 * 60 * 1000;

} // namespace

ScriptRunnerProcess::ScriptRunnerProcess(const QString &script, const QString &argument)
    : script(script), argument(argument), process(std::make_unique<QProcess>())
{
}

ScriptRunnerProcess::~ScriptRunnerProcess()
{
    // The check matters: without a process the pid is 0, and kill(0) would signal the test's own
    // process group.
    if (process->state() != QProcess::NotRunning)
        endWith(SIGKILL);
}

bool ScriptRunnerProcess::start(int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kScriptVariable), script);
    env.insert(QString::fromLatin1(kArgumentVariable), argument);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QCoreApplication::applicationFilePath(), QStringList());
    return process->waitForStarted(timeoutMs);
}

qint64 ScriptRunnerProcess::pid() const
{
    return process->processId();
}

bool ScriptRunnerProcess::endWith(int signal, int timeoutMs)
{
    ::kill(static_cast<pid_t>(process->processId()), signal);
    return process->waitForFinished(timeoutMs);
}

void runScriptIfAsked()
{
    const QString script = qEnvironmentVariable(kScriptVariable);
    if (script.isEmpty())
        return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps the script's own children from being taken for runners.
    env.remove(QString::fromLatin1(kScriptVariable));
    env.remove(QString::fromLatin1(kArgumentVariable));
    // The extra "sh" becomes $0, so the script sees the argument as $1.
    const VarnProgramRun run = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), script, QStringLiteral("sh"), qEnvironmentVariable(kArgumentVariable)},
        QStringLiteral("script"), env, kHourMs, nullptr);
    // Leaves without running exit handlers or static destructors; the script's result is reduced
    // to 0 or 1.
    std::_Exit(run.succeeded() ? 0 : 1);
}
