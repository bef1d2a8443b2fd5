#pragma once
// An off-site target that is a folder: another disk, a mounted NAS, a share ("\\nas\backups\varn"). A
// folder backup is copied as the local one was written, its unchanged files hard-linked to the previous
// copy on the target; an archive is copied as one file. Everything is on the target's device before a copy
// is given its final name. The folder itself must exist: a NAS whose share is not mounted leaves an empty
// mount point, which must never fill up in its place.

#include "VarnOffsiteTarget.h"

class VarnOffsiteFolder : public VarnOffsiteTarget
{
public:
    explicit VarnOffsiteFolder(const QString &folder);

    QString describe() const override { return folder; }
    bool list(QStringList &names, QString &error) override;
    bool copyIn(const QString &localBackup, const QString &unfinishedName, const QString &previousName,
                QString &error) override;
    bool verify(const QString &localBackup, const QString &name, QString &error) override;
    bool rename(const QString &from, const QString &to, QString &error) override;
    bool remove(const QString &name, QString &error) override;

private:
    QString pathOf(const QString &name) const { return folder + QLatin1Char('/') + name; }
    bool copyFolderBackup(const QString &localBackup, const QString &target, const QString &previous,
                          QString &error);
    // One file (an archive backup, or a file at the top of a folder backup), flushed.
    bool copyFileFlushed(const QString &source, const QString &target, QString &error);

    QString folder;
};
