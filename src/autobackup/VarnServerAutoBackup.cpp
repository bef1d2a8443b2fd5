#include "VarnServerAutoBackup.h"

#include "VarnBackupInfo.h"
#include "VarnBackupTaskManagerThread.h"
#include "VarnServerConfig.h"

VarnServerAutoBackup::VarnServerAutoBackup(QObject *parent) : QObject(parent)
{
    loadBackupSettings();
}

VarnServerAutoBackup::~VarnServerAutoBackup() = default;

void VarnServerAutoBackup::start()
{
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

void VarnServerAutoBackup::backupResultSlot(varncommonutils::BKState)
{
}

void VarnServerAutoBackup::registerAutoStart()
{
}

void VarnServerAutoBackup::startFileWatcher()
{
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

void fileChanged(FileSystemWatcher::ACTION, const wchar_t *, void *)
{
}
