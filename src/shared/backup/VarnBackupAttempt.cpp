#include "VarnBackupAttempt.h"

#include "VarnBackupCatalog.h"

#include <QFileInfo>

VarnBackupAttempt VarnBackupAttempt::begin(const VarnBackupSettings &settings, const QString &backupFolder,
                                           int retentionDays, const QDateTime &begunAt)
{
    VarnBackupAttempt attempt;
    attempt.settings = settings;
    attempt.server = VarnServerLocations::of(settings);
    attempt.backupFolder = backupFolder;
    attempt.begunAt = begunAt;
    attempt.backupPath = backupFolder + QLatin1Char('/') + varnbackupcatalog::backupName(begunAt);
    attempt.retentionDays = retentionDays;
    return attempt;
}

VarnBackupAttempt VarnBackupAttempt::fromSettings(const QString &backupFolder, int retentionDays,
                                                  const QDateTime &begunAt)
{
    return begin(VarnBackupSettings::read(), backupFolder, retentionDays, begunAt);
}

VarnBackupAttempt VarnBackupAttempt::forPath(const QString &backupPath)
{
    const QFileInfo target(backupPath);
    const VarnBackupSettings settings = VarnBackupSettings::read();
    VarnBackupAttempt attempt = begin(settings, target.absolutePath(), settings.backupDays, QDateTime());
    attempt.backupPath = backupPath;
    attempt.begunAt = varnbackupcatalog::stampOfBackupName(target.fileName());
    return attempt;
}
