#include "VarnBackupAndRestore.h"

// Placeholder until the backup engine lands: every backup fails.
VarnBackupAndRestore::VarnBackupAndRestore(const QString &archivePath, int operation)
    : operation(operation), archivePath(archivePath)
{
}

bool VarnBackupAndRestore::backup(QString &)
{
    return false;
}

void VarnBackupAndRestore::run()
{
    if (operation == Backup)
        emit backupResult(backup(archivePath));
}
