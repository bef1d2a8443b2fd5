#pragma once
// The off-site lag that the metrics file reports.

#include <QDateTime>
#include <QString>

// Days the off-site copy of the backups in backupFolder is behind at now; 0 when no off-site target is set.
int offsiteLagGauge(const QString &backupFolder, const QDateTime &now);
