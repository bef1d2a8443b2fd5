#include "VarnBackupRemoval.h"

#include "NativeFiles.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupInUse.h"
#include "VarnFileUtils.h"
#include "VarnNativePath.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kRemovingSuffix = QStringLiteral(".removing");

QString textOf(const platform::NativeError &error)
{
    return QString::fromStdString(error.text);
}

} // namespace

namespace varnbackupremoval {

QString removingPath(const QString &backupPath)
{
    return backupPath + kRemovingSuffix;
}

bool isRemovingName(const QString &name)
{
    return name.endsWith(kRemovingSuffix, Qt::CaseSensitive) &&
           varnbackupcatalog::stampOfBackupName(name.chopped(kRemovingSuffix.size())).isValid();
}

VarnBackupRemoval removeBackup(const QString &backupPath, QString &failure)
{
    VarnBackupRemovalClaim claim(backupPath);
    if (claim.isUnwritable()) {
        failure = QStringLiteral("cannot remove %1: its folder takes no new entries").arg(backupPath);
        return VarnBackupRemoval::Failed;
    }
    if (!claim.isHeld()) {
        failure = QStringLiteral("%1 is in use").arg(backupPath);
        return VarnBackupRemoval::InUse;
    }
    const QFileInfo entry(backupPath);
    platform::NativeError error;
    if (!entry.isDir() || entry.isSymLink()) {
        // A link goes, never what it points to; a read-only archive goes as it is, its permissions
        // untouched (removing a name needs write access to the folder only).
        if (platform::removeFileName(native(backupPath), error))
            return VarnBackupRemoval::Removed;
        failure = QStringLiteral("cannot remove %1: %2").arg(backupPath, textOf(error));
        return VarnBackupRemoval::Failed;
    }
    // Out of the backup names before anything in it goes: from here on no reader finds it, and what a
    // stopped removal leaves is never taken for a backup.
    const QString removing = removingPath(backupPath);
    if (!platform::renameEntry(native(backupPath), native(removing), error)) {
        failure = QStringLiteral("cannot rename %1: %2").arg(backupPath, textOf(error));
        return VarnBackupRemoval::NotRenamed;
    }
    claim.release();
    return removeTree(removing, &failure) ? VarnBackupRemoval::Removed : VarnBackupRemoval::NotEmptied;
}

QStringList finishStoppedRemovals(const QString &folder)
{
    QStringList removed;
    if (folder.isEmpty())
        return removed;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!isRemovingName(entry.fileName()) || !removeTree(entry.filePath()))
            continue;
        // A remover killed between the rename and letting go of its claim left that as well.
        VarnBackupRemovalClaim::removeEnded(entry.filePath().chopped(kRemovingSuffix.size()));
        removed << entry.filePath();
    }
    return removed;
}

} // namespace varnbackupremoval
