#pragma once
// The worker thread that writes one backup of the server's data, as a folder copy (VarnFolderBackup) or
// as an archive (VarnArchiveBackup). Its restore operation runs restoreBackup into the server data folder.

#include "VarnBackupAttempt.h"

#include <QString>
#include <QThread>

class VarnBackupAndRestore : public QThread
{
    Q_OBJECT

public:
    enum Operation
    {
        Backup = 0,
        Restore = 1
    };

    // A backup of attempt.
    explicit VarnBackupAndRestore(const VarnBackupAttempt &attempt);
    // operation Backup: archivePath is the backup to write, under the settings as they are now; Restore: the
    // backup to restore from.
    VarnBackupAndRestore(const QString &archivePath, int operation);

    // One backup to archivePath; true when it is whole.
    bool backup(QString &archivePath);
    // Why the last whole backup holds an unproven copy of the PostgreSQL data; empty when it does not.
    QString unprovenDatabase() const { return unprovenReason; }
    // Why the last backup failed; empty after a whole one.
    QString failure() const { return failureReason; }
    // Asks a running backup to stop the programs it runs (pg_basebackup); the backup then fails.
    void requestStop() { attempt.stop->store(true); }

signals:
    // Before backupResult(true): the backup holds an unproven copy of the PostgreSQL data, for reason.
    void databaseUnproven(const QString &reason);
    // Before backupResult(false): what failed.
    void backupFailed(const QString &reason);
    void backupResult(bool result);
    // One of VarnRestoreResult.
    void restoreResult(int result);

protected:
    void run() override;

private:
    const int operation;
    QString archivePath;
    VarnBackupAttempt attempt;
    QString unprovenReason;
    QString failureReason;
};
