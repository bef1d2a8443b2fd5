#include "VarnBackupTaskManagerThread.h"

// Placeholder until the scheduler lands.
VarnBackupTaskManagerThread::VarnBackupTaskManagerThread(QObject *parent) : QThread(parent) {}
void VarnBackupTaskManagerThread::backupResult(bool) {}
void VarnBackupTaskManagerThread::backupFinished() {}
void VarnBackupTaskManagerThread::run() {}
