#pragma once
// One backup attempt with the settings it runs under. Taken once when the attempt starts and handed to
// the disk check, the worker, the record, retention, the off-site copy and the news, so that a save of
// serverconfig.ini while a backup runs takes effect at the next attempt and never moves this one half-way.

#include "VarnBackupItems.h"
#include "VarnBackupSettings.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <memory>

struct VarnBackupAttempt
{
    VarnBackupSettings settings; // every setting the attempt uses, read in one pass
    VarnServerLocations server;  // where the items are read
    QString backupFolder;        // where the backup and the earlier ones are
    // The backup to write: backupFolder + "/" + "yyyy-MM-dd-hh-mm-ss.bak", named by begunAt, or by the next
    // second free when a backup of that name stands there already (the clock was set back).
    QString backupPath;
    QDateTime begunAt;     // the moment the attempt began
    int retentionDays = 0; // backups this many days old or older go after a success
    // Turned true when the program stops: a program the attempt runs (pg_basebackup) is killed. Shared by
    // the copies of one attempt.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Asked for now by an administrator (VarnBackupTool backup), not the plan's.
    bool askedFor = false;

    // A folder copy; otherwise an archive.
    bool folderKind() const { return settings.folderKind(); }

    // The attempt begun at begunAt under settings, into the plan's backupFolder, whose backups are kept
    // retentionDays; its backup gets a name no backup in the folder has.
    static VarnBackupAttempt begin(const VarnBackupSettings &settings, const QString &backupFolder,
                                   int retentionDays, const QDateTime &begunAt);
    // The same with the settings as serverconfig.ini holds them now.
    static VarnBackupAttempt fromSettings(const QString &backupFolder, int retentionDays,
                                          const QDateTime &begunAt);
    // An attempt that writes exactly backupPath, with the settings as they are now.
    static VarnBackupAttempt forPath(const QString &backupPath);
};

Q_DECLARE_METATYPE(VarnBackupAttempt)
