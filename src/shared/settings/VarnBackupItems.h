#pragma once
// The items of the server data folder that every backup holds, in the order an archive takes them: the
// projects folder, "report", "ocr", "pgsql", "etender" and the project database. This one table serves the
// folder copy, the size measure, the archive, verify and restore; each item stands in a backup under its
// name, and in the running server where VarnServerLocations says.

#include <QString>
#include <QStringList>
#include <QVector>

struct VarnBackupSettings;

struct VarnBackupItem
{
    enum Kind
    {
        ProjectsFolder, // the configured projects folder, filtered by the project database in an archive
        DataFolder,     // a folder of the server data folder, taken whole
        Database,       // the project database file, copied through SQLite and never linked
    };

    QString name; // in a backup, and in the server data folder (the projects folder may lie elsewhere)
    Kind kind = DataFolder;
    bool staged = false;    // an archive takes it from a private copy made first, not from the live server
    bool ownerOnly = false; // restored without group or other access (PostgreSQL refuses to start else)

    bool isDatabase() const { return kind == Database; }
};

namespace varnbackupitems {

// A backup of a server whose project database already failed SQLite's integrity check holds it as it was
// and says so when it is made: the archive's comment, or this file beside a folder backup's items, holds
// the mark followed by what SQLite said. A database copy that fails its check in a backup without the
// mark was damaged after the backup was written.
inline const QString kDamagedDatabaseMark =
    QStringLiteral("the server's project database was already damaged when this backup was made: ");
inline const QString kDamagedDatabaseFile = QStringLiteral(".varn-database-damaged");

// A backup whose pgsql could not be taken through PostgreSQL's backup protocol while the cluster ran holds
// a file copy that may not start or may have lost rows: its archive comment holds a line, or this file
// beside a folder backup's items, with the mark followed by the reason.
inline const QString kUnprovenDatabaseMark =
    QStringLiteral("the PostgreSQL data (pgsql) in this backup is an unproven file copy: ");
inline const QString kUnprovenDatabaseFile = QStringLiteral(".varn-pgsql-unproven");

// A backup of a PostgreSQL cluster with tablespaces outside its data folder holds each inside pgsql, as
// the folder pg_tblspc/<oid>, and records where it was on the server: its archive comment holds a line,
// or this file beside a folder backup's items, for each, with the mark followed by the oid and the
// location (see varnpgtablespaces).
inline const QString kTablespaceMark = QStringLiteral("a PostgreSQL tablespace of pgsql and its folder: ");
inline const QString kTablespacesFile = QStringLiteral(".varn-pgsql-tablespaces");

const QVector<VarnBackupItem> &all();
// Every item's name, in the table's order.
QStringList names();
// The folders of the table (every item but the project database).
QVector<VarnBackupItem> folders();
const VarnBackupItem &database();
const VarnBackupItem &projects();
// True when name is the name of one of the items.
bool isItemName(const QString &name);
// The item a path relative to a backup's top lies in; null when it lies in none.
const VarnBackupItem *itemOf(const QString &relativePath);
// True when relative ("/" between parts) lies in one of the items: the project database itself, or
// anything below one of the item folders. Nothing else of a backup is ever restored.
bool isItemPath(const QString &relative);
// The files a folder backup holds at its top level beside the items, written by the program itself
// (the manifest of the backup's files, its summary, the marks). Anything else there is not part of a
// backup.
const QStringList &companionFileNames();
// True when name may stand at the top level of a folder backup: an item or a companion file.
bool isBackupFileName(const QString &name);

} // namespace varnbackupitems

// Where the items of the running server are: the server data folder and the configured projects folder.
struct VarnServerLocations
{
    QString serverFolder;
    QString projectsFolder;
    // Where the project database is read when not from serverFolder: a backup from a snapshot reads it
    // from the running server, through SQLite, whose own copy is consistent, while a database file in a
    // snapshot may carry a journal that only a writable copy could roll back.
    QString databaseFolder;

    // The place of item in the running server.
    QString sourceOf(const VarnBackupItem &item) const;
    // The place of every item, in the table's order.
    QStringList sources() const;

    // Read now from the registry and serverconfig.ini (the default projects folder is created when it is
    // missing, as the settings reader does).
    static VarnServerLocations current();
    // The same as settings, read in one pass, name them.
    static VarnServerLocations of(const VarnBackupSettings &settings);
};
