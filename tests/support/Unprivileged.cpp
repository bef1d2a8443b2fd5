/*
 * Starts the running test program a second time as user nobody, limited to the current test, and
 * hands back the exit code. The child works on copies, which are deleted when the function
 * returns, so it is waited for here.
 */
#include "Unprivileged.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

bool runningAsRoot()
{
    return geteuid() == 0;
}

int runCurrentTestAsNobody()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return -1;
    const QString filter = currentTestFilter();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    // The child runs the test from its beginning and has to install a server of its own, not reach
    // for the parent's.
    env.remove(QStringLiteral("VARN_REGISTRY_FILE"));
    // The checkout may lie where nobody cannot enter (a private temporary folder, /root): nobody runs
    // copies of what the test needs.
    QTemporaryDir copies(QStringLiteral("/tmp/varn-nobody-XXXXXX"));
    const QString testProgram = copies.isValid() ? copyTestFilesFor(copies.path(), env) : QString();
    if (testProgram.isEmpty())
        return -1;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Without --clear-groups the child would keep root's supplementary groups, which could still
    // grant access that the test expects to be denied.
    child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), testProgram, filter});
    if (!child.waitForStarted(10000))
        return -1;
    child.waitForFinished(120000);
    // A crash has to count as a failed test: 99 is not negative, so RUN_AS_UNPRIVILEGED reports it
    // instead of skipping.
    if (child.exitStatus() != QProcess::NormalExit)
        return 99;
    return child.exitCode();
}
