#pragma once
// Starts the real VarnServerAutoBackup binary for an end-to-end test, with an environment of its own:
// the test server's registry stand-in, a private TMPDIR, a private single-instance lock file, a private
// XDG_CONFIG_HOME (its autostart entry), and optionally a faked clock (libfaketime) and a system bus.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class TempServer;

struct ProgramOptions
{
    // libfaketime start moment, e.g. "2024-05-21 22:59:50"; the clock runs on from there. Empty: real time.
    QString fakeStart;
    // DBUS_SYSTEM_BUS_ADDRESS for the program; empty leaves it pointing at a bus that does not exist.
    QString systemBusAddress;
    QStringList arguments;
    // Folder of the program's TMPDIR; empty: a folder inside the test server's temporary folder.
    QString tmpDir;
    // The program's single-instance lock file (VARN_LOCK_FILE); empty: beside its TMPDIR, so that copies
    // given the same TMPDIR meet and copies given different ones do not.
    QString lockFile;
    // Program to start; empty: the built VarnServerAutoBackup.
    QString program;
    // Extra variables, set last.
    QProcessEnvironment extra;
};

class RunningProgram
{
public:
    RunningProgram(const TempServer &server, const ProgramOptions &options = ProgramOptions());
    ~RunningProgram(); // kills the program if it still runs

    bool start(int timeoutMs = 10000);
    // True when the program ended within timeoutMs.
    bool waitForExit(int timeoutMs);
    bool isRunning() const;
    void kill();
    int exitCode() const;
    qint64 pid() const;
    QByteArray standardOutput(); // everything written so far
    QByteArray standardError();
    QProcessEnvironment environment() const { return env; }
    QString configHome() const { return xdgConfigHome; }
    QString lockFile() const { return env.value(QStringLiteral("VARN_LOCK_FILE")); }
    // True once the program holds its single-instance lock file open.
    bool holdsLock() const;

private:
    std::unique_ptr<QProcess> process;
    QProcessEnvironment env;
    QString program;
    QStringList arguments;
    QString xdgConfigHome;
    QByteArray out;
    QByteArray err;
};

// The libfaketime preload library of this machine (empty when faketime is not installed).
QString fakeTimeLibrary();
// The text of a file, empty when it cannot be read.
QString readTextFile(const QString &path);
