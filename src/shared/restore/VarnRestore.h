#pragma once
// Restores a backup: checks it, writes its items, and, into the server data folder, swaps them with the
// current items so that nothing is lost on any way out.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// The outcome codes of a restore.
enum VarnRestoreResult
{
    RestoreDone = 0,
    RestoreNotFound = 1,       // no backup at the path
    RestoreDamaged = 2,        // the backup failed its check; nothing was written
    RestoreTargetNotEmpty = 3, // the chosen folder holds something already, or cannot be made
    RestoreServiceRunning = 4, // into the server data folder while the web service runs
    RestoreServiceUnknown = 5, // into the server data folder, and whether the web service runs cannot be told
    RestoreWriteFailed = 6,    // the backup's items could not be written; the current data is untouched
    RestoreSetAsideFailed = 7, // the current items could not be moved aside; what was moved is back
    RestoreMoveFailed = 8,     // the restored items could not be moved into place; the current items are back
    RestoreNoRoom = 9, // the target has too little free space for the backup's items; nothing was written
    // into the server data folder: a PostgreSQL tablespace goes back to its folder, which holds something
    // already; nothing was written
    RestoreTablespaceNotEmpty = 10,
    RestoreTargetInBackups = 11, // the chosen folder is, or lies inside, the backup folder or the backup
    // A part of the backup (VarnRestoreOptions::only); nothing was written:
    RestorePartNotInBackup = 12, // a name, GUID or path the backup does not hold
    RestorePartAmbiguous = 13,   // a name that more than one project bears
    RestorePartOnlyWhole = 14,   // a part of pgsql or of the project database, or either of them with --to
    RestorePartUnsafe = 15,      // an absolute path, one with "..", or one below no item
};

struct VarnRestoreOptions
{
    // The moment that names the folders of a restore in place; invalid: now.
    QDateTime moment;
    // Called with the folder that will hold the current items of a restore in place, before anything
    // is moved, so that the user knows where they are whatever happens next.
    std::function<void(const QString &setAsideFolder)> beforeMoving;
    // A part of the backup instead of every item: projects (by their names in the backup's project
    // database, or GUIDs), items, or paths below items (see varnrestoreselection). Empty: every item.
    QStringList only;
};

struct VarnRestoreOutcome
{
    VarnRestoreResult result = RestoreDone;
    QString message;        // one line about the outcome, for the user
    QString setAsideFolder; // where a restore in place moved the items it replaced; empty when none
    QStringList finished;   // what was done about restores that stopped half-way, found first
    QStringList warnings;   // what the backup holds as it was but is not sound (a database damaged before)
    QStringList part;       // the paths below the backup that options.only came to; empty for every item
    QStringList
        tablespaces; // the folders the PostgreSQL tablespaces were placed in, as "pg_tblspc/<oid>: <folder>"

    bool ok() const { return result == RestoreDone; }
};

// Restores the backup at backupPath (an archive file or a backup folder), or the part options.only names,
// after checking it, into target:
// a new or empty folder, or, when target is empty, the server data folder itself, whose current items
// are first moved aside into a folder of their own. A restore into the server data folder that stopped
// half-way is finished first. A part replaces in the server only what it names (a project: every file of
// the project there now, too). The PostgreSQL tablespaces a backup holds inside pgsql are placed where the
// restored cluster finds them: into the server, back to the folders they were in (which must be missing
// or empty); into target, into its folder pgsql-tablespaces, apart from the server's.
VarnRestoreOutcome restoreBackup(const QString &backupPath, const QString &target,
                                 const VarnRestoreOptions &options = {});
