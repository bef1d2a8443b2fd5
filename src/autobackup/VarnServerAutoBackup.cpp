#include "VarnServerAutoBackup.h"

#include "AutoBackupConstants.h"
#include "Autostart.h"
#include "VarnBackupInfo.h"
#include "VarnBackupTaskManagerThread.h"
#include "VarnLeftovers.h"
#include "VarnMessageBox.h"
#include "VarnServerConfig.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"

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

QString translated(const char *text)
{
    return QCoreApplication::translate("VarnServerAutoBackup", text);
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
    // Before any backup can begin: what a stopped run left (copies of the server's data, half backups).
    removeLeftovers(VarnBackupInfo::getInstance()->backupPath());
    registerAutoStart();
    startFileWatcher();
    startBackupTaskThread();
}

void VarnServerAutoBackup::loadBackupSettings()
{
    const VarnServerConfig config;
    VarnBackupInfo *record = VarnBackupInfo::getInstance();
    record->setBackupTime(config.getBackupTime());
    record->setBackupPath(config.getBackupPath());
    record->setBackupDays(config.getBackupDays());
}

void VarnServerAutoBackup::backupResultSlot(varncommonutils::BKState state)
{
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
    if (state != varncommonutils::BKSuccess)
        VarnMessageBox::information(text, VarnMessageBox::VarnInformationIconType(0), QString(), nullptr);
}

void VarnServerAutoBackup::registerAutoStart()
{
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
    watcher->watch(folder.toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE, fileChanged, nullptr);
}

void VarnServerAutoBackup::startBackupTaskThread()
{
    if (!taskThread) {
        taskThread = new VarnBackupTaskManagerThread(this);
        connect(taskThread, &VarnBackupTaskManagerThread::backupFinishedSignal, this,
                &VarnServerAutoBackup::backupResultSlot);
    }
    taskThread->start(QThread::InheritPriority);
}

void fileChanged(FileSystemWatcher::ACTION action, const wchar_t *fileName, void *)
{
    switch (action) {
    case FileSystemWatcher::ACTION_ADDED:
        printChange(L"Added     - %ls\n", fileName);
        return;
    case FileSystemWatcher::ACTION_REMOVED:
        printChange(L"Removed   - %ls\n", fileName);
        return;
    case FileSystemWatcher::ACTION_RENAME_OLD_NAME:
        printChange(L"Rename(O) - %ls\n", fileName);
        return;
    case FileSystemWatcher::ACTION_RENAME_NEW_NAME:
        printChange(L"Rename(N) - %ls\n", fileName);
        return;
    case FileSystemWatcher::ACTION_MODIFIED:
        break;
    default:
        printChange(L"---ERROR---%ls\n", fileName);
        return;
    }

    // Only the configuration file itself, exactly so named, in the server data folder.
    if (!fileName || QString::fromWCharArray(fileName) != autobackupconst::kConfigFileName)
        return;
    VARN_LOG_INFO_DEBUG(QStringLiteral("Modified: %1").arg(autobackupconst::kConfigFileName));
    VarnServerAutoBackup::loadBackupSettings();
}
