/*
 * Gathers what one backup attempt needs into a value, so later steps need not ask the settings
 * again. Both factories share one path: forPath lets fromSettings fill everything, then replaces
 * what depends on the name.
 */
#include "VarnBackupAttempt.h"

#include "VarnBackupCatalog.h"
#include "VarnConstants.h"
#include "VarnServerConfig.h"
#include "VarnUtils.h"

#include <QFileInfo>

VarnBackupAttempt VarnBackupAttempt::fromSettings(const QString &backupFolder, int retentionDays,
                                                  const QDateTime &begunAt)
{
    const VarnServerConfig config;
    VarnBackupAttempt attempt;
    attempt.server = VarnServerLocations::current();
    attempt.backupFolder = backupFolder;
    attempt.begunAt = begunAt;
    attempt.backupPath = backupFolder + QLatin1Char('/') + varnbackupcatalog::backupName(begunAt);
    attempt.folderKind = VarnUtils::getInstance()->getBackupType() == varnconst::kFolderBackupType;
    attempt.hardLinks = config.getHardlinks();
    attempt.snapshot = config.getSnapshot();
    attempt.retentionDays = retentionDays;
    attempt.pgUser = config.getPgUser();
    attempt.offsite = config.getOffsite();
    return attempt;
}

VarnBackupAttempt VarnBackupAttempt::forPath(const QString &backupPath)
{
    const QFileInfo target(backupPath);
    // The null time makes the path and moment set by fromSettings provisional; both are
    // overwritten below, with the given path and with the time read back from its file name.
    VarnBackupAttempt attempt =
        fromSettings(target.absolutePath(), VarnServerConfig().getBackupDays(), QDateTime());
    attempt.backupPath = backupPath;
    attempt.begunAt = varnbackupcatalog::stampOfBackupName(target.fileName());
    return attempt;
}
