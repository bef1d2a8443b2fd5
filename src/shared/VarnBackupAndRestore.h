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
    enum Operation { Backup = 0, Restore = 1 };

    VarnBackupAndRestore(const QString &archivePath, int operation);

    // One backup to archivePath; true when it is whole.
    bool backup(QString &archivePath);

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
};
