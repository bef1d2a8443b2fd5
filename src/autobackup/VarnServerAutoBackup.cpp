#include "VarnServerAutoBackup.h"

#include "AutoBackupConstants.h"
#include "Autostart.h"
#include "NoDesktop.h"
#include "VarnBackupInfo.h"
#include "VarnBackupPlan.h"
#include "VarnBackupRequests.h"
#include "VarnBackupSettings.h"
#include "VarnBackupTaskManagerThread.h"
#include "VarnConstants.h"
#include "VarnLeftovers.h"
#include "VarnMessageBox.h"
#include "VarnRestoreJournal.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"
#include "ZephCommon.h"

#include <QCoreApplication>

#include <cwchar>

namespace {

// The user texts of the outcomes; translated in the controller's context.
const char *const kBackupFailedText = QT_TRANSLATE_NOOP("VarnServerAutoBackup", "Backup failed");
const char *const kNoSpaceText =
    QT_TRANSLATE_NOOP("VarnServerAutoBackup", "No enough space on the disk. Please select again.");
const char *const kNoPermissionText = QT_TRANSLATE_NOOP(
    "VarnServerAutoBackup", "No read or write permission to the disk. Please select again.");
const char *const kCreateDirFailedText =
    QT_TRANSLATE_NOOP("VarnServerAutoBackup", "The backup folder could not be created. Please select again.");
const char *const kBackupSuccessText = "backup success";
const char *const kOverdueText =
    QT_TRANSLATE_NOOP("VarnServerAutoBackup", "No backup has succeeded for %1 days.");
const char *const kUnprovenDatabaseText = QT_TRANSLATE_NOOP(
    "VarnServerAutoBackup",
    "The backup was made, but its PostgreSQL data (pgsql) is an unproven file copy of the running database "
    "and may not restore: %1\n\nLet the backup connect to PostgreSQL: give the role named by the setting "
    "BackUpParameters/pguser (default postgres) the REPLICATION right and a line in pg_hba.conf, put its "
    "password in the pgpass file, and keep pg_basebackup beside the server's postgres program.");
const char *const kOffsiteBehindText = QT_TRANSLATE_NOOP(
    "VarnServerAutoBackup",
    "The off-site copy of the backups is %1 days behind. The backups on this server are fine; see the log "
    "for why they could not be copied to the off-site target.");
const char *const kInvalidTimeText =
    QT_TRANSLATE_NOOP("VarnServerAutoBackup", "The backup time %1 is not valid.");

QString translated(const char *text)
{
    return QCoreApplication::translate("VarnServerAutoBackup", text);
}

void showMessage(const QString &text, const QString &title = QString())
{
    // Without a desktop the log holds every outcome already; a box on no screen would only pile up.
    if (runsWithoutDesktop())
        return;
    VarnMessageBox::information(text, VarnMessageBox::VarnInformationIconType(0), title, nullptr);
}

// Boxes belong to the main thread; the settings are also loaded on the watcher's thread.
void showMessageOnMainThread(const QString &text)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application)
        QMetaObject::invokeMethod(
            application, [text] { showMessage(text); }, Qt::QueuedConnection);
}

// Standard output is written only with wide output here: mixing narrow and wide output on one stream
// is undefined.
void printChange(const wchar_t *format, const wchar_t *fileName)
{
    std::fwprintf(stdout, format, fileName ? fileName : L"");
    std::fflush(stdout);
}

} // namespace

VarnServerAutoBackup::VarnServerAutoBackup(QObject *parent) : QObject(parent)
{
    loadBackupSettings();
}

VarnServerAutoBackup::~VarnServerAutoBackup()
{
    delete watcher;
}

void VarnServerAutoBackup::start()
{
    // Before any backup can begin: a restore of the server stopped half-way is finished, so that no backup
    // is made of a half-restored server; then what a stopped run left (copies of the server's data, half
    // backups) goes.
    for (const QString &line : varnrestorejournal::finishUnfinished(VarnUtils::getServerPath()))
        VARN_LOG_INFO(line);
    removeLeftovers(VarnBackupInfo::getInstance()->backupPath());
    registerAutoStart();
    startFileWatcher();
    startBackupTaskThread();
}

void VarnServerAutoBackup::stop()
{
    if (taskThread)
        taskThread->stop();
}

bool VarnServerAutoBackup::isBusy() const
{
    return taskThread && taskThread->isBusy();
}

void VarnServerAutoBackup::loadBackupSettings()
{
    // One reading of the file; the plan changes at once, never one setting at a time.
    const VarnBackupSettings settings = VarnBackupSettings::read();
    if (settings.backupFolderIsDefault)
        forceDirectories(settings.backupFolder);
    VarnBackupInfo::getInstance()->setPlan({settings.backupTime, settings.backupFolder, settings.backupDays});
    // A value taken other than it reads, never without a word: most often a typing error.
    for (const QString &warning : settings.warnings)
        VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL, warning);

    const QString &time = settings.backupTime;
    if (!varnbackupplan::parsePlannedTime(time).isValid()) {
        VARN_LOG_INFO_DEBUG(QStringLiteral("The backup time %1 is not valid.").arg(time));
        showMessageOnMainThread(translated(kInvalidTimeText).arg(time));
    }
}

void VarnServerAutoBackup::backupResultSlot(varncommonutils::BKState state)
{
    backupOutcomeSlot({state, QString()});
}

void VarnServerAutoBackup::backupOutcomeSlot(const VarnOutcome &outcome)
{
    const varncommonutils::BKState state = outcome.state;
    QString text;
    switch (state) {
    case varncommonutils::BKSuccess:
        text = QString::fromLatin1(kBackupSuccessText);
        break;
    case varncommonutils::BKNoSpace:
        text = translated(kNoSpaceText);
        break;
    case varncommonutils::BKNoPermission:
        text = translated(kNoPermissionText);
        break;
    case varncommonutils::BKCreateDirFailed:
        text = translated(kCreateDirFailedText);
        break;
    case varncommonutils::BKFailed:
    default:
        text = translated(kBackupFailedText);
        break;
    }
    VARN_LOG_INFO_DEBUG(text);
    if (state == varncommonutils::BKSuccess)
        return;
    // The box keeps the outcome's text as its title and says below it what failed.
    if (outcome.reason.isEmpty())
        showMessage(text);
    else
        showMessage(text + QStringLiteral("\n\n") + outcome.reason, text);
}

void VarnServerAutoBackup::backupOverdueSlot(int days)
{
    // The scheduler has logged the warning; the user sees it at most once a day.
    showMessage(translated(kOverdueText).arg(days));
}

void VarnServerAutoBackup::databaseUnprovenSlot(const QString &reason)
{
    // The scheduler has logged it and lets it through at most once a day.
    showMessage(translated(kUnprovenDatabaseText).arg(reason));
}

void VarnServerAutoBackup::offsiteBehindSlot(int days)
{
    // The off-site copy has logged it and lets it through at most once a day.
    showMessage(translated(kOffsiteBehindText).arg(days));
}

void VarnServerAutoBackup::registerAutoStart()
{
    // The service manager starts the program at boot; an entry would start a second copy at a login.
    if (runsWithoutDesktop()) {
        VARN_LOG_INFO_DEBUG(QStringLiteral("Runs without a desktop (VARN_NO_DESKTOP): no autostart entry, no "
                                           "message boxes; outcomes go to the log and the news"));
        return;
    }
    // Never corrects or removes an entry that is present; a failure leaves the program without autostart.
    platform::registerAutoStart(QCoreApplication::applicationName().toStdWString(),
                                QCoreApplication::applicationFilePath().toStdWString());
}

void VarnServerAutoBackup::startFileWatcher()
{
    VarnUtils::getInstance();
    const QString folder = VarnUtils::getServerPath();
    if (!watcher)
        watcher = new FileSystemWatcher();
    // Without a watchable folder the program runs on with the settings loaded at start.
    if (!watcher->watch(folder.toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE, fileChanged,
                        nullptr))
        VARN_LOG_ERROR(QStringLiteral("The server data folder %1 cannot be watched: %2; saved settings count "
                                      "from the next start")
                           .arg(folder, QString::fromStdString(watcher->failure())));
}

void VarnServerAutoBackup::startBackupTaskThread()
{
    if (!taskThread) {
        taskThread = new VarnBackupTaskManagerThread(this);
        connect(taskThread, &VarnBackupTaskManagerThread::backupOutcomeSignal, this,
                &VarnServerAutoBackup::backupOutcomeSlot);
        connect(taskThread, &VarnBackupTaskManagerThread::backupOverdueSignal, this,
                &VarnServerAutoBackup::backupOverdueSlot);
        connect(taskThread, &VarnBackupTaskManagerThread::offsiteBehindSignal, this,
                &VarnServerAutoBackup::offsiteBehindSlot);
        connect(taskThread, &VarnBackupTaskManagerThread::databaseUnprovenSignal, this,
                &VarnServerAutoBackup::databaseUnprovenSlot);
        // The administrator's backups now (VarnBackupTool backup) take the scheduler's own road.
        requests = new VarnBackupRequests(taskThread, this);
        requests->listen();
    }
    taskThread->start(QThread::InheritPriority);
}

void fileChanged(FileSystemWatcher::ACTION action, const wchar_t *fileName, void *)
{
    // Every change but a modification is only printed.
    const wchar_t *format = nullptr;
    switch (action) {
    case FileSystemWatcher::ACTION_MODIFIED:
        break;
    case FileSystemWatcher::ACTION_ADDED:
        format = L"Added     - %ls\n";
        break;
    case FileSystemWatcher::ACTION_REMOVED:
        format = L"Removed   - %ls\n";
        break;
    case FileSystemWatcher::ACTION_RENAME_OLD_NAME:
        format = L"Rename(O) - %ls\n";
        break;
    case FileSystemWatcher::ACTION_RENAME_NEW_NAME:
        format = L"Rename(N) - %ls\n";
        break;
    default:
        format = L"---ERROR---%ls\n";
        break;
    }
    if (format) {
        printChange(format, fileName);
        return;
    }

    // Only the configuration file itself, exactly so named, in the server data folder.
    if (!fileName || QString::fromWCharArray(fileName) != autobackupconst::kConfigFileName)
        return;
    VARN_LOG_INFO_DEBUG(QStringLiteral("Modified: %1").arg(autobackupconst::kConfigFileName));
    VarnServerAutoBackup::loadBackupSettings();
}
