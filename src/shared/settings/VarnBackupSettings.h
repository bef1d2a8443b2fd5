#pragma once
// Every setting of serverconfig.ini that a backup attempt uses, read in one pass of the file into one
// value. A backup attempt takes one such picture when it starts and hands it to every step, so that a
// save of the file while it runs counts from the next attempt and never moves this one half-way.

#include "VarnOffsiteTarget.h"
#include "VarnSnapshotChoice.h"

#include <QString>
#include <QStringList>

struct VarnBackupSettings
{
    QString serverFolder;   // the server data folder the file was read from
    QString projectsFolder; // StartParameters/projects, or the default below the server data folder
    bool projectsFolderIsDefault = false; // no folder stored: the default one, created when missing
    QString backupFolder; // BackUpParameters/backuppath, or the default below the server data folder
    bool backupFolderIsDefault = false; // no folder stored: the default one, created when missing
    QString backupTime;                 // BackUpParameters/backuptime, "hh:mm"
    int backupDays = 0;                 // BackUpParameters/backupdays
    int keepWeekly = 0;                 // BackUpParameters/backupkeepweekly
    int keepMonthly = 0;                // BackUpParameters/backupkeepmonthly
    int backupType = 0;                 // BackupAndRestoreOption/BackupType
    bool hardLinks = true;              // BackUpParameters/hardlinks
    VarnSnapshotSetting snapshot = VarnSnapshotSetting::Auto; // BackUpParameters/snapshot
    QString pgUser;                                           // BackUpParameters/pguser
    VarnOffsiteSettings offsite; // offsitepath, rclone, offsitedays, offsitebwlimit, offsitekeep...
    QString notifyUrl;           // BackUpParameters/notifyurl; empty: no pings
    QString metricsFile;         // BackUpParameters/metricsfile; empty: no metrics file
    // What the reading found wrong (a negative backupdays, a count of weeks to keep that is no number),
    // one sentence each, for the program's log.
    QStringList warnings;

    // A folder copy (the default); otherwise an archive.
    bool folderKind() const;

    // The settings as serverconfig.ini of the server data folder holds them now, each absent or empty
    // value replaced by its default. Creates nothing.
    static VarnBackupSettings read();
    // The same for the file at configFile of the server data folder serverFolder.
    static VarnBackupSettings readFile(const QString &serverFolder, const QString &configFile);
};
