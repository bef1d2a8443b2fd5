#include "VarnLeftovers.h"

#include "VarnBackupCatalog.h"
#include "VarnBackupInUse.h"
#include "VarnBackupRemoval.h"
#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnPrivateFolder.h"
#include "VarnServerSettingLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// An archive is written to a temporary file beside its unfinished name: that name, "." and six letters
// or digits.
QStringList unfinishedArchiveParts(const QString &backupFolder)
{
    static const QRegularExpression part(QStringLiteral("^(.*)\\.[A-Za-z0-9]{6}$"));
    QStringList paths;
    const QFileInfoList entries =
        QDir(backupFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = part.match(entry.fileName());
        if (match.hasMatch() && !entry.isSymLink() &&
            varnbackupcatalog::stampOfUnfinishedName(match.captured(1)).isValid() &&
            !VarnBackupInUse::isInUse(backupFolder + QLatin1Char('/') + match.captured(1)))
            paths << entry.filePath();
    }
    return paths;
}

} // namespace

QStringList removeLeftovers(const QString &backupFolder)
{
    QStringList removed = removeLeftoverPrivateFolders();
    if (!backupFolder.isEmpty()) {
        // The locks of attempts that ended, also of those that ended before their backup had a name.
        removed << VarnBackupInUse::removeEndedLocks(backupFolder, QStringLiteral("*") +
                                                                       varnconst::kUnfinishedBackupSuffix);
        QStringList unfinished;
        // An attempt still under way (another copy of the program, with a guard of its own) holds its lock.
        for (const QString &path : varnbackupcatalog::listUnfinished(backupFolder)) {
            if (!VarnBackupInUse::isInUse(path))
                unfinished << path;
        }
        for (const QString &path : unfinished + unfinishedArchiveParts(backupFolder)) {
            QString failure;
            if (removeTree(path, &failure))
                removed << path;
            else
                VARN_LOG_ERROR(QStringLiteral("unfinished backup: ") + failure);
        }
        // Backups whose removal by retention was stopped half-way, already out of the backup names.
        removed << varnbackupremoval::finishStoppedRemovals(backupFolder);
    }
    for (const QString &path : removed)
        VARN_LOG_INFO(QStringLiteral("removed a leftover of an earlier run: %1").arg(path));
    return removed;
}
