#pragma once
// The worker thread that writes one backup of the server's data, as a folder copy or as an archive.

#include <QSet>
#include <QString>
#include <QThread>

class IZephZipFile;

class VarnBackupAndRestore : public QThread
{
    Q_OBJECT

public:
    enum Operation
    {
        Backup = 0,
        Restore = 1
    };

    // The results of restore(), emitted by restoreResult.
    enum RestoreResult
    {
        RestoreDone = 0,
        RestoreNotFound = 1,       // no backup at the path
        RestoreDamaged = 2,        // the backup failed its check; nothing was written
        RestoreTargetNotEmpty = 3, // the chosen folder holds something already, or cannot be made
        RestoreServiceRunning = 4, // into the server data folder while the web service runs
        RestoreServiceUnknown =
            5, // into the server data folder, and whether the web service runs cannot be told
        RestoreWriteFailed = 6,    // the backup's items could not be written; the current data is untouched
        RestoreSetAsideFailed = 7, // the current items could not be moved aside; what was moved is back
        RestoreMoveFailed = 8, // the restored items could not be moved into place; the current items are back
    };

    // operation Backup: archivePath is the backup to write; Restore: the backup to restore from.
    VarnBackupAndRestore(const QString &archivePath, int operation);

    // One backup to archivePath; true when it is whole.
    bool backup(QString &archivePath);

    // Where restore() writes: a new or empty folder; an empty text (the default) means the server data
    // folder itself, whose current items are first moved aside into a folder of their own.
    void setRestoreTarget(const QString &folder) { restoreTarget = folder; }
    // Restores the backup at archivePath after checking it; one of RestoreResult.
    int restore();
    // One line about the last restore's outcome, for the user.
    QString restoreMessage() const { return restoreText; }
    // The folder that holds the items a restore into the server data folder moved aside; empty when none.
    QString setAsideFolder() const { return setAsidePath; }

signals:
    void backupResult(bool result);
    void restoreResult(int result);

protected:
    void run() override;

private:
    bool backupToFolder(QString &target);
    void addFolderToArchive(IZephZipFile *zip, const QString &folder, const QString &baseFolder);
    void addProjectsToArchive(IZephZipFile *zip, const QString &projectsFolder, bool filter);
    void addProjectFiles(IZephZipFile *zip, const QString &folder, QSet<QString> guids, bool filter);

    const int operation;
    QString archivePath;
    QString restoreTarget;
    QString restoreText;
    QString setAsidePath;
};
