#pragma once
// The backup settings of serverconfig.ini with their defaults, one at a time. Stateless: every call reads
// the file (VarnBackupSettings reads them all at once).

#include "VarnOffsiteTarget.h"
#include "VarnSnapshotChoice.h"

#include <QString>

class VarnServerConfig
{
public:
    QString getProjectsPath() const;
    // The backup folder: the stored one, or the default folder below the server data folder, which is
    // created when it is missing unless createDefault is false.
    QString getBackupPath(bool createDefault = true) const;
    QString getBackupTime() const;
    int getBackupDays() const;
    // Whether folder backups hard-link the files that did not change since the newest folder backup
    // (true unless the setting says false or 0): each backup still is a complete folder of its own.
    bool getHardlinks() const;
    // Whether a backup is read from a volume snapshot where the system offers one (auto, the default) or
    // always from the live folders (off).
    VarnSnapshotSetting getSnapshot() const;
    // The PostgreSQL role the backup connects as to take pgsql through the backup protocol. Its password
    // is never a setting: libpq reads it from the pgpass file (PGPASSFILE).
    QString getPgUser() const;
    // Where good backups are copied away from the server, and how (VarnOffsiteTarget.h). The rclone
    // program defaults to the one beside this program, then the one on PATH; the days to backupdays.
    VarnOffsiteSettings getOffsite() const;
    // The URL told of each attempt's outcome (healthchecks convention); empty: none.
    QString getNotifyUrl() const;
    // The Prometheus text file written after each attempt; empty: none.
    QString getMetricsFile() const;
};
