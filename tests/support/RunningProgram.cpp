#include "RunningProgram.h"

#include "TempServer.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QString fakeTimeLibrary()
{
    for (const char *candidate :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"}) {
        if (QFileInfo::exists(QString::fromLatin1(candidate)))
            return QString::fromLatin1(candidate);
    }
    return QString();
}

RunningProgram::RunningProgram(const TempServer &server, const ProgramOptions &options)
    : process(std::make_unique<QProcess>()), env(QProcessEnvironment::systemEnvironment()),
      program(options.program.isEmpty() ? programUnderTest() : options.program), arguments(options.arguments)
{
    const QString tmp = options.tmpDir.isEmpty() ? server.root() + QStringLiteral("/tmp") : options.tmpDir;
    QDir().mkpath(tmp);
    xdgConfigHome = server.root() + QStringLiteral("/config");
    QDir().mkpath(xdgConfigHome);
    const QString runtime = server.root() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // Mode 0700, which the XDG rules ask of a runtime folder.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
    env.insert(QStringLiteral("TMPDIR"), tmp);
    // cleanPath drops a trailing slash, so "/x/tmp/" and "/x/tmp" both give "/x/tmp.lock", not a
    // file inside the folder.
    env.insert(QStringLiteral("VARN_LOCK_FILE"), options.lockFile.isEmpty()
                                                     ? QDir::cleanPath(tmp) + QStringLiteral(".lock")
                                                     : options.lockFile);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdgConfigHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Nothing here creates "no-bus", so by default a connection fails instead of reaching the
    // machine's real system bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               options.systemBusAddress.isEmpty() ? QStringLiteral("unix:path=") + server.root() + "/no-bus"
                                                  : options.systemBusAddress);
    if (!options.fakeStart.isEmpty()) {
        env.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
        // With "@" the clock starts at this moment and runs on; without it, it would stand still
        // there.
        env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@") + options.fakeStart);
        // Leaves the monotonic clock real, so that timers and timeouts based on it keep their true
        // length.
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        // A sanitizer build must accept the preloaded clock library ahead of its own runtime.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    }
    // These replace values set above. lockFile() reads env, so it follows a VARN_LOCK_FILE given
    // here too.
    for (const QString &key : options.extra.keys())
        env.insert(key, options.extra.value(key));
    process->setProcessEnvironment(env);
}

RunningProgram::~RunningProgram()
{
    kill();
}

bool RunningProgram::start(int timeoutMs)
{
    process->start(program, arguments);
    return process->waitForStarted(timeoutMs);
}

bool RunningProgram::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, so that case must be
    // answered first.
    if (process->state() == QProcess::NotRunning)
        return true;
    return process->waitForFinished(timeoutMs);
}

bool RunningProgram::isRunning() const
{
    return process->state() != QProcess::NotRunning;
}

void RunningProgram::kill()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

int RunningProgram::exitCode() const
{
    // A program ended by a signal, as kill() does, has no exit code of its own; -1 cannot be
    // mistaken for a real one, which is 0 to 255.
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

bool RunningProgram::holdsLock() const
{
    struct stat info;
    if (!isRunning() || ::stat(QFile::encodeName(lockFile()).constData(), &info) != 0)
        return false;
    // /proc/locks: "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    const QString pid = QString::number(process->processId());
    // The colon marks where the inode begins: ":45" matches "08:01:45" but not "08:01:145".
    const QString inode = QStringLiteral(":") + QString::number(info.st_ino);
    for (const QString &line : readTextFile(QStringLiteral("/proc/locks")).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // A process still waiting for the lock has "->" as its second field, which shifts the
        // rest, so only a holder matches.
        if (fields.size() >= 6 && fields.at(1) == QLatin1String("FLOCK") && fields.at(4) == pid &&
            fields.at(5).endsWith(inode))
            return true;
    }
    return false;
}

qint64 RunningProgram::pid() const
{
    return process->processId();
}

QByteArray RunningProgram::standardOutput()
{
    // Reading empties QProcess's buffer, so the pieces are kept in out and each call returns the
    // text from its beginning.
    out += process->readAllStandardOutput();
    return out;
}

QByteArray RunningProgram::standardError()
{
    err += process->readAllStandardError();
    return err;
}

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
