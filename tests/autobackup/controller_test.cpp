// The controller in this process: what each backup outcome logs and shows, the message box rules, the
// translation of the texts, and what a change report from the watcher does.

#include "TempServer.h"
#include "TestTranslation.h"

#include "VarnBackupInfo.h"
#include "VarnServerAutoBackup.h"
#include "VarnServerSettingLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using varncommonutils::BKState;

// One log for the whole test program: the logger is set up once per process.
QString logFile()
{
    // The statics are built in this order on the first call, and the path needs the folder. The
    // folder lasts until the program ends, so the log is shared by the tests of one process.
    static QTemporaryDir folder;
    static const QString path = folder.path() + "/controller.log";
    static const bool initialised = VarnServerSettingLog::initLog(path.toUtf8(), 0);
    EXPECT_TRUE(initialised);
    return path;
}

// Counts over the whole log, including what earlier tests wrote, so callers mostly compare a count
// from before with one from after. The spaces round the text keep it from matching inside a longer
// word; they also mean that a message must stand between spaces in its log line.
int countInLog(const QString &text)
{
    QFile log(logFile());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(log.readAll()).count(" " + text + " ");
}

QList<QMessageBox *> visibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Deferred deletions normally run in the event loop, which these tests do not enter. They are
// delivered by hand, or a closed box waiting for its deletion would live on into the next test.
void closeAllBoxes()
{
    for (QMessageBox *box : visibleBoxes())
        box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Points standard output at a file for a while. Reopening the stream gives it a fresh (unset)
// orientation, so that the controller's wide output works after the test framework's narrow one.
class StdoutToFile
{
public:
    explicit StdoutToFile(const QString &path)
    {
        // Text already buffered belongs to the old target and must leave before the stream is
        // reopened.
        std::fflush(stdout);
        // freopen closes the stream's descriptor, so a duplicate keeps the original target
        // reachable for the destructor.
        saved = dup(1);
        // A constructor cannot use ASSERT, so the result is kept in a member for the caller to
        // check.
        redirected = std::freopen(path.toLocal8Bit().constData(), "w", stdout) != nullptr;
    }
    ~StdoutToFile()
    {
        // Writes the rest of the captured text to the file before descriptor 1 is pointed back at
        // the original target.
        std::fflush(stdout);
        dup2(saved, 1);
        ::close(saved);
        // Append mode keeps what the original target already holds when that is a file; "w" would
        // cut it to nothing.
        std::freopen("/dev/stdout", "a", stdout);
    }
    bool redirected = false;

private:
    int saved = -1;
};

// SetUp has a fixed order: the logger first, then the installed server, and only then the
// controller that works with both. The controller is declared after the server and so is destroyed
// before it.
class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logFile();
        server.install();
        controller = std::make_unique<VarnServerAutoBackup>();
    }
    void TearDown() override { closeAllBoxes(); }

    TempServer server;
    std::unique_ptr<VarnServerAutoBackup> controller;
};

struct OutcomeCase
{
    BKState state;
    const char *text; // the English source text
    bool showsBox;
};

// GoogleTest finds this function by its name and uses it to show the parameter of a failed case,
// which would otherwise appear as raw bytes.
void PrintTo(const OutcomeCase &c, std::ostream *out)
{
    *out << "state " << int(c.state) << " \"" << c.text << "\"";
}

class ControllerOutcome : public ControllerTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(ControllerOutcome, LogsTheTextAndShowsEveryFailureInANonBlockingInformationBox)
{
    const OutcomeCase &c = GetParam();
    // The log may already hold this text from another test, so only the increase by one counts.
    const int logged = countInLog(c.text);
    controller->backupResultSlot(c.state); // returns: the box does not wait for the user
    EXPECT_EQ(countInLog(c.text), logged + 1);

    const QList<QMessageBox *> boxes = visibleBoxes();
    if (!c.showsBox) {
        EXPECT_TRUE(boxes.isEmpty());
        return;
    }
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
    EXPECT_FALSE(boxes[0]->isModal());
}

// Takes over the fixture and its parameter type but forms a suite of its own, so that it can run
// with the failures alone: its test demands one box, and a success shows none.
class ControllerTranslatedOutcome : public ControllerOutcome
{
};

TEST_P(ControllerTranslatedOutcome, AnInstalledTranslationReplacesTheTextInTheBoxAndTheLog)
{
    const OutcomeCase &c = GetParam();
    QTemporaryDir folder;
    QString error;
    const QString qm = buildGermanTranslation(folder.path(), "VarnUIStyle_en_US.qm", &error);
    ASSERT_FALSE(qm.isEmpty()) << error.toStdString();
    QString german;
    for (const GermanText &text : germanTexts())
        if (QString::fromUtf8(text.source) == QString::fromUtf8(c.text))
            german = QString::fromUtf8(text.german);
    ASSERT_FALSE(german.isEmpty());

    QTranslator translator;
    ASSERT_TRUE(translator.load(qm));
    // The translator has to be installed before the slot runs, because the text is translated
    // there. It is removed right afterwards so that later tests see the English texts; the open
    // box keeps its German one.
    QCoreApplication::installTranslator(&translator);
    controller->backupResultSlot(c.state);
    QCoreApplication::removeTranslator(&translator);

    const QList<QMessageBox *> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), german);
    // A total, not a difference: no earlier test in the process may have logged this German text.
    EXPECT_EQ(countInLog(german), 1);
}

// The texts must match the controller's source texts letter for letter, as they also serve as the
// keys into germanTexts().
const OutcomeCase kSuccess{varncommonutils::BKSuccess, "backup success", false};
const OutcomeCase kFailures[] = {
    {varncommonutils::BKFailed, "Backup failed", true},
    {varncommonutils::BKNoSpace, "No enough space on the disk. Please select again.", true},
    {varncommonutils::BKNoPermission, "No read or write permission to the disk. Please select again.", true},
    {varncommonutils::BKCreateDirFailed, "The backup folder could not be created. Please select again.",
     true},
};
INSTANTIATE_TEST_SUITE_P(Success, ControllerOutcome, ::testing::Values(kSuccess));
INSTANTIATE_TEST_SUITE_P(Failures, ControllerOutcome, ::testing::ValuesIn(kFailures));
INSTANTIATE_TEST_SUITE_P(Failures, ControllerTranslatedOutcome, ::testing::ValuesIn(kFailures));

TEST_F(ControllerTest, RepeatedOutcomeOpensNoSecondBoxWhileItsBoxIsOpen)
{
    const QString noSpace = "No enough space on the disk. Please select again.";
    for (int poll = 0; poll < 3; ++poll)
        controller->backupResultSlot(varncommonutils::BKNoSpace);
    controller->backupResultSlot(varncommonutils::BKFailed);
    // A total again, so this needs a log into which no earlier test of the process has put this
    // text.
    EXPECT_EQ(countInLog(noSpace), 3) << "every outcome is logged";
    QStringList texts;
    for (QMessageBox *box : visibleBoxes())
        texts << box->text();
    // topLevelWidgets() promises no order, so the texts are sorted before the comparison. Four
    // outcomes leave two boxes: one for the three equal ones and one for the other.
    texts.sort();
    EXPECT_EQ(texts, QStringList({"Backup failed", noSpace}));

    // Once the user has closed it, the same outcome is shown again.
    for (QMessageBox *box : visibleBoxes())
        if (box->text() == noSpace)
            box->button(QMessageBox::Ok)->click();
    // Carries out a deletion that the click may have put off. The "Backup failed" box is left, and
    // the next "no space" outcome makes it two again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(visibleBoxes().size(), 1);
    controller->backupResultSlot(varncommonutils::BKNoSpace);
    EXPECT_EQ(visibleBoxes().size(), 2);
}

// The box of a failure keeps the outcome's text as its title and says below it what failed.
TEST_F(ControllerTest, AFailureWithItsReasonShowsTheReasonBelowTheOutcome)
{
    const QString reason = "the backup folder /mnt/usb/backups cannot be created: the folder above it, "
                           "/mnt/usb, is missing (is its drive connected?)";
    controller->backupOutcomeSlot({varncommonutils::BKCreateDirFailed, reason});
    const QList<QMessageBox *> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1);
    const QString outcome = "The backup folder could not be created. Please select again.";
    EXPECT_EQ(boxes[0]->windowTitle(), outcome);
    EXPECT_EQ(boxes[0]->text(), outcome + "\n\n" + reason);
}

// This checks the built translation file, where each English text translates to itself.
// translate() returns an empty string for an unknown context or text, so a missing entry fails the
// comparison instead of falling back to the source text.
TEST(ControllerTranslation, BuiltTranslationCarriesEveryUserTextInTheControllersContext)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(VARN_TRANSLATIONS_DIR) + "/VarnUIStyle_en_US.qm"));
    for (const GermanText &text : germanTexts()) {
        SCOPED_TRACE(text.source);
        EXPECT_EQ(translator.translate("VarnServerAutoBackup", text.source), QString::fromUtf8(text.source));
    }
}

struct ReloadCase
{
    FileSystemWatcher::ACTION action;
    const char *name; // null: no name
    bool reloads;
};

void PrintTo(const ReloadCase &c, std::ostream *out)
{
    *out << "action " << int(c.action) << " " << (c.name ? c.name : "(null)");
}

class ControllerReload : public ControllerTest, public ::testing::WithParamInterface<ReloadCase>
{
};

// The old settings are loaded and the new ones only written, so the record shows afterwards
// whether fileChanged() read the file again: 10:15 and 5 days after a reload, 23:00 and 20 days
// without one.
TEST_P(ControllerReload, OnlyAModifiedServerconfigIniReloadsTheSettings)
{
    const ReloadCase &c = GetParam();
    const QString oldFolder = server.root() + "/old-backups";
    const QString newFolder = server.root() + "/new-backups";
    server.writeConfig({{"BackUpParameters/backuptime", "23:00"},
                        {"BackUpParameters/backuppath", oldFolder},
                        {"BackUpParameters/backupdays", "20"}});
    // The record is shared between tests. Without this load it could still hold the new values
    // from an earlier case.
    VarnServerAutoBackup::loadBackupSettings();
    server.writeConfig({{"BackUpParameters/backuptime", "10:15"},
                        {"BackUpParameters/backuppath", newFolder},
                        {"BackUpParameters/backupdays", "5"}});

    const int loggedBefore = countInLog("Modified: serverconfig.ini");
    // Held in a variable because fileChanged() gets a bare pointer into it, which must stay valid
    // during the call.
    const std::wstring name = c.name ? QString::fromUtf8(c.name).toStdWString() : std::wstring();
    if (c.action == FileSystemWatcher::ACTION_MODIFIED) {
        fileChanged(c.action, c.name ? name.c_str() : nullptr, nullptr);
    } else {
        // Other actions only print a line; keep it out of the test's own output.
        StdoutToFile quiet("/dev/null");
        ASSERT_TRUE(quiet.redirected);
        fileChanged(c.action, c.name ? name.c_str() : nullptr, nullptr);
    }

    const VarnBackupInfo *record = VarnBackupInfo::getInstance();
    if (c.reloads) {
        EXPECT_EQ(record->backupTime(), "10:15");
        EXPECT_EQ(record->backupPath(), newFolder);
        EXPECT_EQ(record->backupDays(), 5);
        EXPECT_EQ(countInLog("Modified: serverconfig.ini"), loggedBefore + 1);
    } else {
        EXPECT_EQ(record->backupTime(), "23:00");
        EXPECT_EQ(record->backupPath(), oldFolder);
        EXPECT_EQ(record->backupDays(), 20);
        EXPECT_EQ(countInLog("Modified: serverconfig.ini"), loggedBefore);
    }
}

// The name has to match exactly: another letter case, a longer name or no name reloads nothing.
// The right name is not enough either, since an added or renamed serverconfig.ini leaves the
// settings as they are.
INSTANTIATE_TEST_SUITE_P(
    Changes, ControllerReload,
    ::testing::Values(ReloadCase{FileSystemWatcher::ACTION_MODIFIED, "serverconfig.ini", true},
                      ReloadCase{FileSystemWatcher::ACTION_MODIFIED, "ServerConfig.ini", false},
                      ReloadCase{FileSystemWatcher::ACTION_MODIFIED, "backupInfo.log", false},
                      ReloadCase{FileSystemWatcher::ACTION_MODIFIED, "serverconfig.ini.lock", false},
                      ReloadCase{FileSystemWatcher::ACTION_MODIFIED, nullptr, false},
                      ReloadCase{FileSystemWatcher::ACTION_ADDED, "serverconfig.ini", false},
                      ReloadCase{FileSystemWatcher::ACTION_RENAME_NEW_NAME, "serverconfig.ini", false}));

TEST(ControllerOutput, EachChangeOtherThanAModificationPrintsItsLine)
{
    struct Line
    {
        FileSystemWatcher::ACTION action;
        const wchar_t *name;
        const char *expected;
    };
    // A modification prints nothing, whatever the file. A value outside the enumeration, here 42,
    // takes the error line followed by the name, while an error without a name ends after the
    // dashes.
    const Line lines[] = {
        {FileSystemWatcher::ACTION_ADDED, L"new.txt", "Added     - new.txt\n"},
        {FileSystemWatcher::ACTION_REMOVED, L"old.txt", "Removed   - old.txt\n"},
        {FileSystemWatcher::ACTION_MODIFIED, L"notes.txt", ""},
        {FileSystemWatcher::ACTION_RENAME_OLD_NAME, L"a.txt", "Rename(O) - a.txt\n"},
        {FileSystemWatcher::ACTION_RENAME_NEW_NAME, L"b.txt", "Rename(N) - b.txt\n"},
        {FileSystemWatcher::ACTION_ERROR, nullptr, "---ERROR---\n"},
        {static_cast<FileSystemWatcher::ACTION>(42), L"odd.txt", "---ERROR---odd.txt\n"},
    };
    QTemporaryDir folder;
    const QString outputPath = folder.path() + "/stdout.txt";
    {
        // The block ends the capture before the file is read: the destructor flushes the stream,
        // and without that the last lines could still be in its buffer.
        StdoutToFile capture(outputPath);
        ASSERT_TRUE(capture.redirected);
        for (const Line &line : lines)
            fileChanged(line.action, line.name, nullptr);
    }

    QByteArray expected;
    for (const Line &line : lines)
        expected += line.expected;
    QFile output(outputPath);
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    EXPECT_EQ(output.readAll().toStdString(), expected.toStdString());
}

} // namespace
