#include "VarnBackupAttempt.h"

#include "VarnBackupCatalog.h"

#include <QFileInfo>

namespace {

// The path of a new backup begun at begunAt: named by that moment, or, when a backup of that name stands
// in the folder already (the clock was set back and shows a moment again), by the next second free.
QString freeBackupPath(const QString &backupFolder, const QDateTime &begunAt)
{
    QDateTime moment = begunAt;
    QString path = backupFolder + QLatin1Char('/') + varnbackupcatalog::backupName(moment);
    for (;;) {
        const QFileInfo taken(path);
        if (!moment.isValid() || (!taken.exists() && !taken.isSymLink()))
            return path;
        moment = moment.addSecs(1);
        path = backupFolder + QLatin1Char('/') + varnbackupcatalog::backupName(moment);
    }
}

} // namespace

VarnBackupAttempt VarnBackupAttempt::begin(const VarnBackupSettings &settings, const QString &backupFolder,
                                           int retentionDays, const QDateTime &begunAt)
{
    VarnBackupAttempt attempt;
    attempt.settings = settings;
    attempt.server = VarnServerLocations::of(settings);
    attempt.backupFolder = backupFolder;
    attempt.begunAt = begunAt;
    attempt.backupPath = freeBackupPath(backupFolder, begunAt);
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
