#include "VarnChildProcess.h"

#include "ChildProcessTie.h"
#include "VarnServerSettingLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include <atomic>

namespace {

// The keeper kills and reaps; only a process stuck in the kernel (a dead network mount) keeps it longer.
constexpr int kKeeperEndMs = 10000;
constexpr int kKilledEndMs = 10000;

QMutex keeperMutex;
QString chosenKeeper;

#ifdef Q_OS_LINUX
// As QProcess finds it: a name without a slash in PATH, a path as it is (a relative one from the working
// folder). Empty when there is no such executable file.
QString findProgram(const QString &program, const QString &workingFolder)
{
    if (!program.contains(QLatin1Char('/')))
        return QStandardPaths::findExecutable(program);
    const QFileInfo file(QDir(workingFolder), program);
    return file.isFile() && file.isExecutable() ? program : QString();
}

void warnOnceWithoutKeeper()
{
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL,
                    QStringLiteral("no varn-process-keeper beside this program in %1: the processes that the "
                                   "programs it starts start in turn may outlive it")
                        .arg(QCoreApplication::applicationDirPath()));
}
#endif

} // namespace

namespace varnkeeper {

QString keeperProgram()
{
#ifdef Q_OS_LINUX
    {
        QMutexLocker lock(&keeperMutex);
        if (!chosenKeeper.isEmpty())
            return chosenKeeper;
    }
    const QFileInfo beside(QCoreApplication::applicationDirPath() + QStringLiteral("/varn-process-keeper"));
    return beside.isFile() && beside.isExecutable() ? beside.filePath() : QString();
#else
    return QString();
#endif
}

void setKeeperProgram(const QString &path)
{
    QMutexLocker lock(&keeperMutex);
    chosenKeeper = path;
}

} // namespace varnkeeper

VarnChildProcess::VarnChildProcess() = default;

VarnChildProcess::~VarnChildProcess()
{
    end();
}

bool VarnChildProcess::startProgram(const QString &program, const QStringList &arguments, OpenMode mode)
{
#ifdef Q_OS_LINUX
    starter = ::getpid();
    const QString keeper = varnkeeper::keeperProgram();
    kept = !keeper.isEmpty();
    if (kept) {
        // The keeper could only say that the program is missing by its exit code, which the program may
        // use as well.
        const QString found = findProgram(program, workingDirectory());
        if (found.isEmpty()) {
            setErrorString(program.contains(QLatin1Char('/'))
                               ? QStringLiteral("%1 is not an executable file").arg(program)
                               : QStringLiteral("no program %1 in PATH").arg(program));
            return false;
        }
        start(keeper, QStringList{found} + arguments, mode);
    } else {
        warnOnceWithoutKeeper();
        start(program, arguments, mode);
    }
#else
    start(program, arguments, mode);
#endif
    if (!waitForStarted(30000))
        return false;
    tie = std::make_unique<platform::ChildProcessTie>();
    if (!tie->tie(processId()))
        VARN_LOG_AT(
            log4cplus::WARN_LOG_LEVEL,
            QStringLiteral("%1 runs untied: it may outlive this program if it is killed").arg(program));
    return true;
}

void VarnChildProcess::end()
{
    if (state() != NotRunning) {
        // The keeper ends everything below it when asked; a direct child can only be killed.
        if (kept) {
            terminate();
            waitForFinished(kKeeperEndMs);
        }
        if (state() != NotRunning) {
            if (kept)
                VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL,
                            QStringLiteral("varn-process-keeper did not end within %1 s and is killed")
                                .arg(kKeeperEndMs / 1000));
            kill();
            waitForFinished(kKilledEndMs);
        }
    }
    tie.reset(); // Windows: closing the job kills what is left in it
}

void VarnChildProcess::setupChildProcess()
{
#ifdef Q_OS_LINUX
    // In the child, before exec: the kernel signals it when the starting thread goes (the keeper then
    // ends everything; a direct child is killed), and a starter that went before that is seen here.
    ::prctl(PR_SET_PDEATHSIG, kept ? SIGTERM : SIGKILL);
    if (::getppid() != starter)
        ::_exit(127);
#endif
}
