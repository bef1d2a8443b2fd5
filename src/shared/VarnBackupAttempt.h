#pragma once
// One backup attempt with the settings it runs under. Taken once from the settings when the attempt
// starts and handed to the disk check, the worker and retention, so that a save of serverconfig.ini
// while a backup runs takes effect at the next attempt and never moves this one half-way.

#include "VarnBackupItems.h"
#include "VarnOffsiteTarget.h"
#include "VarnSnapshotChoice.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>

struct VarnBackupAttempt
{
    VarnServerLocations server; // where the items are read
    QString backupFolder;       // where the backup and the earlier ones are
    QString backupPath;         // the backup to write: backupFolder + "/" + "yyyy-MM-dd-hh-mm-ss.bak"
    QDateTime begunAt;          // the moment in the backup's name
    bool folderKind = true;     // a folder copy; otherwise an archive
    bool hardLinks = true;      // a folder copy links the files unchanged since the newest folder backup
    int retentionDays = 0;      // backups this many days old or older go after a success
    VarnSnapshotSetting snapshot = VarnSnapshotSetting::Auto; // whether the items may be read from a snapshot
    QString pgUser;                                           // the PostgreSQL role pgsql is taken as
    VarnOffsiteSettings offsite; // where the backup is copied away from the server after its success
    // Turned true when the program stops: a program the attempt runs (pg_basebackup) is killed. Shared by
    // the copies of one attempt.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

    // The attempt begun at begunAt into backupFolder, whose backups are kept retentionDays; the kind, the
    // hard links, the snapshot setting and the server's locations are read from the settings now.
    static VarnBackupAttempt fromSettings(const QString &backupFolder, int retentionDays,
                                          const QDateTime &begunAt);
    // An attempt that writes exactly backupPath, with the settings as they are now.
    static VarnBackupAttempt forPath(const QString &backupPath);
};
