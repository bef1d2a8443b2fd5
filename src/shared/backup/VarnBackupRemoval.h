#pragma once
// Removing a backup of the backup folder so that no reader loses it under its feet and nothing half
// removed is ever taken for a backup. The backup is claimed first (VarnBackupInUse.h); an archive then
// goes by one removal of its name; a folder is first renamed out of the backup names
// ("<backup>.removing") and then emptied and removed. A removal stopped half-way (killed, or a file that
// cannot go) leaves only such a "*.removing" tree, which the next pass, or the next start, finishes.

#include <QString>
#include <QStringList>

enum class VarnBackupRemoval
{
    Removed,
    InUse,      // a live process reads or writes it, or another remover has it: left alone
    NotRenamed, // the folder could not leave its backup name (nothing was removed)
    NotEmptied, // renamed, but not all of it could be removed: the rest waits under the removing name
    Failed,     // the archive's name could not be removed
};

namespace varnbackupremoval {

// The name a folder backup at backupPath carries while it is removed.
QString removingPath(const QString &backupPath);
// True when name is a backup's name followed by the removing suffix.
bool isRemovingName(const QString &name);

// Removes the backup at backupPath (an archive file or a backup folder). failure tells why when it is
// not Removed.
VarnBackupRemoval removeBackup(const QString &backupPath, QString &failure);
// Removes what stopped removals left in folder; returns the paths that are now gone.
QStringList finishStoppedRemovals(const QString &folder);

} // namespace varnbackupremoval
