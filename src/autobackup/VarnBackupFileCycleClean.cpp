#include "VarnBackupFileCycleClean.h"

// Placeholder until the retention cleaner lands.
VarnBackupFileCycleClean::VarnBackupFileCycleClean(QObject *parent) : QObject(parent) {}
void VarnBackupFileCycleClean::setCleanInfo(const CycleCleanInfo &info) { cleanInfo = info; }
QList<QFileInfo> VarnBackupFileCycleClean::getExpiredFiles(const CycleCleanInfo &) { return {}; }
bool VarnBackupFileCycleClean::deleteFiles(const QList<QFileInfo> &) { return true; }
bool VarnBackupFileCycleClean::doCleanFiles() { return true; }
