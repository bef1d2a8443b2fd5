// The real program on a private X display: a backup that cannot be made puts a message box on the
// screen, found and photographed from outside; a successful one shows nothing, and neither does a failure
// when the program runs without a desktop (VARN_NO_DESKTOP); an installed translation beside the program
// replaces the text.

#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "TestTranslation.h"
#include "WaitUntil.h"
#include "XvfbDisplay.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A bounded wait: a program built with the sanitizers on a busy machine has taken over 30 s to show a box.
constexpr int kWindowMs = 60000;

struct BoxCase
{
    const char *label;
    bool usableBackupFolder;
    bool germanInstalled;
    const char *expectedTitle; // null: no window at all
    bool noDesktop = false;    // VARN_NO_DESKTOP=1, as the Linux service runs it
};

void PrintTo(const BoxCase &c, std::ostream *out)
{
    *out << c.label;
}

class ProgramMessageBox : public ::testing::TestWithParam<BoxCase>
{
};

TEST_P(ProgramMessageBox, ShowsTheOutcomeOnTheUsersScreen)
{
    const BoxCase &c = GetParam();
    TempServer server;
    QString error;
    ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
    QDir().mkpath(server.path("Log"));
    // A backup folder below a plain file can neither be created nor written.
    server.writeFile("not-a-folder", "x");
    const QString backups =
        c.usableBackupFolder ? server.root() + "/backups" : server.path("not-a-folder/backups");
    server.writeConfig({{"BackUpParameters/backuppath", backups}});
    // The last backup is long past: the program backs up right after it starts.
    server.writeFile("backupInfo.log", "2020-01-01-23-00-05\n");

    ProgramOptions options;
    if (c.germanInstalled) {
        const QString installation = server.root() + "/installation";
        ASSERT_TRUE(QDir().mkpath(installation));
        options.program = installation + "/VarnServerAutoBackup";
        ASSERT_TRUE(QFile::copy(VARN_PROGRAM_PATH, options.program));
        ASSERT_FALSE(buildGermanTranslation(installation, "VarnUIStyle_en_US.qm", &error).isEmpty())
            << error.toStdString();
    }
    XvfbDisplay display;
    ASSERT_TRUE(display.isRunning()) << display.errorText().toStdString();
    ServiceBus services;
    ASSERT_TRUE(services.isReady()) << services.errorText().toStdString();
    options.systemBusAddress = services.address();
    options.extra.insert("DISPLAY", display.display());
    options.extra.insert("QT_QPA_PLATFORM", "xcb");
    if (c.noDesktop)
        options.extra.insert("VARN_NO_DESKTOP", "1");
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());

    if (!c.expectedTitle) {
        const QString outcome = c.usableBackupFolder ? "backup success" : "above it is not a folder";
        ASSERT_TRUE(waitUntil([&] { return programLog(server).contains(outcome); }, kWindowMs))
            << programLog(server).toStdString() << program.standardError().constData();
        EXPECT_EQ(backupsIn(backups).size(), c.usableBackupFolder ? 1 : 0);
        // A box would be on the screen within moments of the outcome, as the failure cases show.
        EXPECT_FALSE(waitUntil([&] { return !display.visibleWindowsOf(program.pid()).isEmpty(); }, 3000));
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return !display.visibleWindowsOf(program.pid()).isEmpty(); }, kWindowMs))
        << programLog(server).toStdString() << program.standardError().constData();
    const QStringList windows = display.visibleWindowsOf(program.pid());
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(display.windowName(windows[0]).toStdString(), std::string(c.expectedTitle));
    EXPECT_TRUE(programLog(server).contains(QString::fromUtf8(c.expectedTitle)));
    // The log says what failed, as the box does below its title.
    EXPECT_TRUE(programLog(server).contains(server.path("not-a-folder") + " above it is not a folder"))
        << programLog(server).toStdString();
    EXPECT_TRUE(backupsIn(backups).isEmpty());

    const QString picture = server.root() + "/box.png";
    const QImage photographed = display.photographOnceDrawn(windows[0], picture, kWindowMs);
    ASSERT_FALSE(photographed.isNull()) << "xwd or ImageMagick failed";
    EXPECT_TRUE(hasMoreThanOneColour(photographed));
    if (!qEnvironmentVariableIsEmpty("VARN_KEEP_SCREENSHOTS"))
        QFile::copy(picture, qEnvironmentVariable("VARN_KEEP_SCREENSHOTS") + "/" +
                                 QString::fromUtf8(c.label).replace(' ', '-') + ".png");
    // The program goes on running beside its box.
    EXPECT_TRUE(program.isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProgramMessageBox,
    ::testing::Values(BoxCase{"backup folder that cannot be created", false, false,
                              "The backup folder could not be created. Please select again."},
                      BoxCase{
                          "the same with a German translation installed", false, true,
                          "Der Sicherungsordner konnte nicht angelegt werden. Bitte erneut w\xc3\xa4hlen."},
                      BoxCase{"successful backup", true, false, nullptr},
                      BoxCase{"failure without a desktop: only logged", false, false, nullptr, true}));

// Warnings that need no failed attempt: a backup time that cannot be read, shown when the settings are
// loaded, and backups overdue while the web service stays stopped, shown in the planned minute. Each
// shows one box.
struct WarningCase
{
    const char *label;
    const char *backupTime;
    const char *fakeStart;
    const char *expectedTitle;
};

void PrintTo(const WarningCase &c, std::ostream *out)
{
    *out << c.label;
}

class ProgramWarningBox : public ::testing::TestWithParam<WarningCase>
{
};

TEST_P(ProgramWarningBox, ShowsOneBox)
{
    const WarningCase &c = GetParam();
    if (fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    TempServer server;
    server.makeTree({"VarnServerDB.db", "ocr/page.txt", "Log/"});
    const QString backups = server.root() + "/backups";
    server.writeConfig(
        {{"BackUpParameters/backuppath", backups}, {"BackUpParameters/backuptime", c.backupTime}});
    server.writeFile("backupInfo.log", "2024-05-18-23-00-05\n");

    XvfbDisplay display;
    ASSERT_TRUE(display.isRunning()) << display.errorText().toStdString();
    ServiceBus services("inactive");
    ASSERT_TRUE(services.isReady()) << services.errorText().toStdString();
    ProgramOptions options;
    options.fakeStart = c.fakeStart;
    options.systemBusAddress = services.address();
    options.extra.insert("DISPLAY", display.display());
    options.extra.insert("QT_QPA_PLATFORM", "xcb");
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return !display.visibleWindowsOf(program.pid()).isEmpty(); }, kWindowMs))
        << programLog(server).toStdString() << program.standardError().constData();
    // A deliberate pause, not a wait: a few more polls of the planned minute must add no box.
    QThread::sleep(4);
    const QStringList windows = display.visibleWindowsOf(program.pid());
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(display.windowName(windows[0]).toStdString(), std::string(c.expectedTitle));
    EXPECT_EQ(programLog(server).count(QString::fromUtf8(c.expectedTitle).chopped(1)), 1)
        << programLog(server).toStdString();
    EXPECT_TRUE(backupsIn(backups).isEmpty());
    EXPECT_TRUE(program.isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, ProgramWarningBox,
    ::testing::Values(WarningCase{"backup time that cannot be read", "25:99", "2024-05-21 12:00:00",
                                  "The backup time 25:99 is not valid."},
                      WarningCase{"backups overdue while the web service is stopped", "23:00",
                                  "2024-05-21 22:59:58", "No backup has succeeded for 3 days."}));

} // namespace
