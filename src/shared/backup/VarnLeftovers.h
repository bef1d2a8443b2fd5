#pragma once
// What a stopped process of this program may have left: working folders with copies of the server's
// data in the system temporary folder, unfinished backups in the backup folder, and backups whose removal
// was stopped half-way (VarnBackupRemoval.h). Removed at start,
// before any backup can run; only entries recognised for certain as this program's are touched, and
// never one that a live process still uses (another copy of the program writing a backup, the tool).

#include <QString>
#include <QStringList>

// Removes the leftovers and logs each; returns their paths.
QStringList removeLeftovers(const QString &backupFolder);
