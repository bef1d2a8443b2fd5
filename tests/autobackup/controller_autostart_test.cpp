// The autostart entry the controller registers: where it is written, that a desktop session reads the
// program's path back exactly (checked with GLib's own desktop entry reader), and that a present entry
// is never changed.

#include "Autostart.h"
#include "FakeSystemd.h" // debianPython()
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    // Whether the variable existed is kept apart from its value, because qgetenv returns an empty
    // array both for an unset variable and for an empty one.
    ScopedEnv(const char *name, const QByteArray &value) : name(name), had(qEnvironmentVariableIsSet(name))
    {
        old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *name;
    bool had;
    QByteArray old;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts a stand-in program at path that writes the path it was started as into marker.
void makeProgram(const QString &path, const QString &marker)
{
    // A failed ASSERT returns from this helper only; the calling test runs on without a program.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Written beside the marker and renamed: the marker appears whole.
    script.write("#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.toUtf8() + ".part' && mv '" + marker.toUtf8() +
                 ".part' '" + marker.toUtf8() + "'\n");
    // Closing writes out the buffered script. It has to come before the launch, as Linux refuses
    // to execute a file that is still open for writing.
    script.close();
    ASSERT_TRUE(
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Starts the entry the way a desktop session does (GLib reads and launches it) and returns the path the
// started program saw itself started as.
QString launchEntry(const QString &entryPath, const QString &marker)
{
    // A marker left by an earlier launch would end the wait below at once and pass off the old
    // path as the new one; the loop over entries without a program launches three times with one
    // marker.
    QFile::remove(marker);
    QProcess python;
    python.start(debianPython(), {"-c",
                                  "import sys, gi\n"
                                  "gi.require_version('Gio', '2.0')\n"
                                  "from gi.repository import Gio\n"
                                  "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                                  "if info is None: sys.exit('the session would not start this entry')\n"
                                  "info.launch([], None)\n",
                                  entryPath});
    python.waitForFinished(30000);
    // When GLib rejects the entry, sys.exit with a text makes the exit code 1 and prints that text
    // to standard error, which is shown here.
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    // The started program runs on its own.
    waitUntil([&] { return QFile::exists(marker); }, 10000);
    // If the program never started there is no marker, and the empty string returned fails the
    // caller's comparison with the path.
    QFile file(marker);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The parameter is the program's path below a temporary home, in UTF-8 and with a leading slash.
class AutostartEntry : public ::testing::TestWithParam<const char *>
{
};

TEST_P(AutostartEntry, SessionStartsExactlyTheProgramsPath)
{
    QTemporaryDir home;
    // Sends the entry into the temporary folder, so it must be in place before registerAutoStart;
    // otherwise the test would write to the autostart folder of the user who runs it.
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const QString program = home.path() + QString::fromUtf8(GetParam());
    const QString marker = home.path() + "/started-as";
    makeProgram(program, marker);

    ASSERT_TRUE(platform::registerAutoStart(L"VarnServerAutoBackup", program.toStdWString()));
    const QString entry = home.path() + "/config/autostart/VarnServerAutoBackup.desktop";
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_EQ(launchEntry(entry, marker).toStdString(), program.toStdString()) << readAll(entry).constData();
}

// The paths go from plain to hard: spaces, then the characters that need escaping inside a quoted
// Exec value (double quote, dollar, backtick and a single backslash), then letters outside ASCII.
// Each has to come back unchanged after GLib has undone the quoting.
INSTANTIATE_TEST_SUITE_P(Paths, AutostartEntry,
                         ::testing::Values("/bin/VarnServerAutoBackup", "/Varn Server/Varn Server AutoBackup",
                                           "/odd \"quoted\" $HOME `cmd` back\\slash/VarnServerAutoBackup",
                                           "/Sicherung \xc3\xbc\xc3\xa4/VarnServerAutoBackup"));

TEST(Autostart, PresentEntryIsLeftAsItIsAndAnEntryWithoutProgramIsWrittenAfresh)
{
    QTemporaryDir home;
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const QString folder = home.path() + "/config/autostart";
    const QString entry = folder + "/VarnServerAutoBackup.desktop";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = home.path() + "/bin/VarnServerAutoBackup";
    const QString marker = home.path() + "/started-as";
    makeProgram(program, marker);

    // The entry names another program and is switched off with Hidden=true, so both a foreign path
    // and a user's decision against autostart have to survive byte for byte.
    const QByteArray elsewhere = "[Desktop Entry]\nType=Application\nExec=/opt/other/VarnServerAutoBackup\n"
                                 "Hidden=true\n";
    QFile(entry).remove();
    {
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(elsewhere);
    }
    // A present entry counts as success although nothing is written.
    EXPECT_TRUE(platform::registerAutoStart(L"VarnServerAutoBackup", program.toStdWString()));
    EXPECT_EQ(readAll(entry), elsewhere);

    // Three ways to name no program: no Exec key, an empty Exec value and an empty file. Each must
    // be replaced by an entry that really launches, which a mere check for the file would not
    // show.
    for (const QByteArray &withoutProgram : {QByteArray("[Desktop Entry]\nType=Application\n"),
                                             QByteArray("[Desktop Entry]\nExec=\n"), QByteArray()}) {
        SCOPED_TRACE(withoutProgram.constData());
        {
            QFile file(entry);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(withoutProgram);
        }
        EXPECT_TRUE(platform::registerAutoStart(L"VarnServerAutoBackup", program.toStdWString()));
        EXPECT_EQ(launchEntry(entry, marker).toStdString(), program.toStdString());
    }
}

TEST(Autostart, WithoutAnAbsoluteConfigHomeTheEntryGoesBelowHome)
{
    // An empty and a relative XDG_CONFIG_HOME both count as not set. HOME is redirected too, since
    // the fallback would otherwise reach the real home folder.
    for (const QByteArray &configHome : {QByteArray(), QByteArray("relative/config")}) {
        SCOPED_TRACE(configHome.constData());
        QTemporaryDir home;
        ScopedEnv homeEnv("HOME", home.path().toUtf8());
        ScopedEnv config("XDG_CONFIG_HOME", configHome);
        ASSERT_TRUE(platform::registerAutoStart(L"VarnServerAutoBackup", L"/usr/bin/VarnServerAutoBackup"));
        EXPECT_TRUE(QFile::exists(home.path() + "/.config/autostart/VarnServerAutoBackup.desktop"));
    }
}

TEST(Autostart, PathThatAnEntryCannotHoldWritesNoEntry)
{
    QTemporaryDir home;
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // An entry's value ends with its line, so a path with a line break cannot be stored. The call
    // reports failure and leaves no partial file behind.
    EXPECT_FALSE(platform::registerAutoStart(L"VarnServerAutoBackup", L"/bin/two\nlines"));
    EXPECT_FALSE(QFile::exists(home.path() + "/config/autostart/VarnServerAutoBackup.desktop"));
}

} // namespace
