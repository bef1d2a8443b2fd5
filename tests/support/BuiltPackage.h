#pragma once
// The Debian package, built from this build folder by CPack and unpacked with dpkg -x into a throw-away
// root below /tmp that every account may enter (a service test runs the unpacked program as another
// user). Built once per test program: building takes seconds.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

struct CommandResult
{
    bool ok = false;   // ended by itself with exit code 0
    QByteArray output; // standard output and error
};

// Runs program with arguments, no shell, and waits at most timeoutMs.
CommandResult runCommand(const QString &program, const QStringList &arguments, int timeoutMs = 60000);

class BuiltPackage
{
public:
    // The package of this build, built and unpacked on the first call.
    static BuiltPackage &instance();
    // Deletes the package and its root (after the last test).
    static void release();

    // Empty when the package was built and unpacked; else what went wrong.
    QByteArray failure;
    QString deb;                                  // the .deb file
    QString installed(const QString &path) const; // an installed path ("/usr/bin/...") in the root
    QString workPath(const QString &name) const;  // a fresh path beside the package for a test's use

private:
    BuiltPackage();
    std::unique_ptr<QTemporaryDir> work;
};
