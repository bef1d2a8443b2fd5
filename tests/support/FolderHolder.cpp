/*
 * Holds both sides of a two-process arrangement. The test's side starts its own executable again
 * with the folder's path in an environment variable, and holdFolderIfAsked() in that child sees
 * the variable and takes over. From then on the two talk in single lines over the child's standard
 * input and output, while pausing, resuming and killing go through signals.
 */
#include "FolderHolder.h"

#include "HelperProcess.h"
#include "VarnPrivateFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

const char *const kHoldVariable = "VARN_TEST_HOLD_PRIVATE_FOLDER";
const QByteArray kHolding = "holding\n";
const QByteArray kRemove = "remove\n";

} // namespace

FolderHolder::FolderHolder(const QString &folder) : path(folder), process(std::make_unique<QProcess>()) {}

FolderHolder::~FolderHolder()
{
    kill();
}

bool FolderHolder::start(int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kHoldVariable), path);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QCoreApplication::applicationFilePath(), QStringList());
    if (!process->waitForStarted(timeoutMs))
        return false;
    // A child that fails to make the folder exits without printing this line, so start() gives
    // false.
    return readOutputUntil(*process, kHolding, timeoutMs).contains(kHolding);
}

bool FolderHolder::askToRemove()
{
    return process->write(kRemove) == kRemove.size() && process->waitForBytesWritten(5000);
}

bool FolderHolder::pause()
{
    const qint64 pid = process->processId();
    // The pid is 0 when no holder runs, and kill() with 0 would signal the test's own process
    // group.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
        return false;
    // Stopped once /proc/<pid>/stat shows the state T after the name in parentheses.
    for (int tries = 0; tries < 1000; ++tries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            // The name may itself hold a parenthesis, so the last one counts: in "12 (a) b) T 1"
            // the state is two characters after it.
            const int end = line.lastIndexOf(')');
            if (end >= 0 && line.size() > end + 2 && line.at(end + 2) == 'T')
                return true;
        }
        QThread::usleep(100);
    }
    return false;
}

void FolderHolder::resume()
{
    const qint64 pid = process->processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGCONT);
}

void FolderHolder::kill()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

void holdFolderIfAsked()
{
    const QString folder = qEnvironmentVariable(kHoldVariable);
    if (folder.isEmpty())
        return;
    if (!makePrivateFolder(folder))
        std::_Exit(2);
    std::fputs(kHolding.constData(), stdout);
    // Standard output is a pipe here and would be buffered, leaving the parent waiting for the
    // line.
    std::fflush(stdout);
    char line[64];
    // Any other line, or the end of the input, leaves the folder in place and in use.
    if (std::fgets(line, sizeof line, stdin) && QByteArray(line) == kRemove)
        removePrivateFolder(folder);
    for (;;) // until killed
        QThread::sleep(60);
}
