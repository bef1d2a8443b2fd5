/*
 * Re-runs the current test in a child under unshare and mounts small tmpfs volumes there. The
 * parent sets a marker in the child's environment; inPrivateMounts() finds it, so the child runs
 * the test body instead of starting another child. The child's exit code carries the result back.
 */
#include "PrivateMounts.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/mount.h>
#include <unistd.h>

namespace {

const char *const kMarker = "VARN_IN_PRIVATE_MOUNTS";
constexpr int kChildLimitMs = 280000;

} // namespace

bool inPrivateMounts()
{
    return qEnvironmentVariableIsSet(kMarker);
}

int runCurrentTestWithPrivateMounts()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // -1 makes the macro skip the test; results from a child that did start must therefore not be
    // negative.
    if (geteuid() != 0 || unshare.isEmpty())
        return -1;
    const QString filter = currentTestFilter();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kMarker), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Private propagation keeps the child's mounts from spreading to the parent's namespace.
    child.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                          QStringLiteral("private"), QCoreApplication::applicationFilePath(), filter});
    if (!child.waitForStarted(10000))
        return -1;
    // Below ctest's limit for a test: a child that hangs fails the test, it is not taken for one that
    // passed (a QProcess that is still running reports the exit code 0).
    if (!child.waitForFinished(kChildLimitMs)) {
        ADD_FAILURE() << "the test did not finish in its own mount namespace within " << kChildLimitMs / 1000
                      << " s";
        child.kill();
        child.waitForFinished();
        return 98;
    }
    // A crash has no usable exit code; 99, like 98 above, is not 0 and so fails the test.
    if (child.exitStatus() != QProcess::NormalExit)
        return 99;
    return child.exitCode();
}

SmallVolume::SmallVolume(const QString &folder, const QString &size) : folder(folder)
{
    // For "40m" this gives size=40m,mode=0755.
    const QByteArray options = "size=" + size.toLatin1() + ",mode=0755";
    mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

bool SmallVolume::makeReadOnly()
{
    // Only a mounted volume is remounted.
    return mounted && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                              nullptr) == 0;
}

SmallVolume::~SmallVolume()
{
    // A lazy unmount succeeds even while files on the volume are still open.
    if (mounted)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}
