/*
 * Runs one backup or one restore on a worker thread and reports the outcome through signals. A
 * backup reads the server's data through a VarnBackupSource, and the attempt's kind decides
 * whether the folder or the archive writer gets it. Both writers fill the same two reason fields,
 * which are cleared before each backup.
 */
#include "VarnBackupAndRestore.h"

#include "VarnArchiveBackup.h"
#include "VarnBackupSource.h"
#include "VarnFolderBackup.h"
#include "VarnRestore.h"
#include "VarnServerSettingLog.h"

#include <QFileInfo>

VarnBackupAndRestore::VarnBackupAndRestore(const VarnBackupAttempt &attempt)
    : operation(Backup), archivePath(attempt.backupPath), attempt(attempt)
{
}

VarnBackupAndRestore::VarnBackupAndRestore(const QString &archivePath, int operation)
    : operation(operation), archivePath(archivePath)
{
    if (operation == Backup)
        attempt = VarnBackupAttempt::forPath(archivePath);
}

void VarnBackupAndRestore::run()
{
    if (operation == Backup) {
        // Both constructors leave archivePath equal to attempt.backupPath, so a plain run keeps
        // the attempt's own folder.
        const bool whole = backup(archivePath);
        if (!whole)
            emit backupFailed(failureReason);
        emit backupResult(whole);
    } else if (operation == Restore) {
        emit restoreResult(restoreBackup(archivePath, QString()).result);
    }
}

bool VarnBackupAndRestore::backup(QString &archivePath)
{
    // Another path than the attempt's own is written under the attempt's settings, beside its backups.
    if (archivePath != attempt.backupPath) {
        attempt.backupPath = archivePath;
        // The folder has to move with the path: the archive writer looks there for an earlier
        // archive to copy unchanged files from.
        attempt.backupFolder = QFileInfo(archivePath).absolutePath();
    }
    // The snapshot, if one is taken, stays until the backup has been written or has failed.
    const VarnBackupSource source(attempt);
    // The source's locations go into a copy, so attempt keeps the server's own for a later call.
    // The copy shares the stop flag, so requestStop still reaches the writer.
    VarnBackupAttempt reading = attempt;
    reading.server = source.locations();
    unprovenReason.clear();
    failureReason.clear();
    const bool whole = attempt.folderKind() ? writeFolderBackup(reading, failureReason, unprovenReason)
                                            : writeArchiveBackup(reading, failureReason, unprovenReason);
    if (!whole)
        VARN_LOG_ERROR(QStringLiteral("%1 backup %2 failed: %3")
                           .arg(attempt.folderKind() ? QStringLiteral("folder") : QStringLiteral("archive"),
                                reading.backupPath, failureReason));
    // A writer can set the reason and fail afterwards, hence the test of whole.
    if (whole && !unprovenReason.isEmpty())
        emit databaseUnproven(unprovenReason);
    return whole;
}
