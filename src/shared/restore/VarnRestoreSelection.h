#pragma once
// A part of a backup to restore, as the administrator names it: a project (by its name in the backup's
// project database, or its GUID: its files and its log, file or folder), an item ("ocr", "report", ...),
// or a path below an item. Each is resolved against the backup itself into the paths below it that it
// names ("/" between names). What is named comes from outside and names come from an archive: a path is
// only taken when it stays below its item. The PostgreSQL data and the project database come back only
// whole, and only into the server data folder.

#include <QString>
#include <QStringList>

namespace varnrestoreselection {

// True when relative ("/" between names) is one of paths or lies below one; always true when paths is
// empty (a whole restore).
bool contains(const QStringList &paths, const QString &relative);

enum class Refusal
{
    None,
    NotInBackup, // a name, GUID or path the backup does not hold, or a project database it cannot read
    Ambiguous,   // a name that more than one project bears
    OnlyWhole,   // a part of pgsql or of the project database, or either of them outside the server
    Unsafe,      // an absolute path, one with "..", or one below no item
};

struct Resolved
{
    QStringList paths;        // below the backup, none below another; in the order named
    QStringList projectGuids; // the braced GUIDs of the projects named
    Refusal refusal = Refusal::None;
    QString problem; // why it was refused, one line for the user

    bool ok() const { return refusal == Refusal::None; }
};

// Resolves whats against the backup at backupPath (a folder backup or an archive). intoServer: the part
// goes back into the server data folder.
Resolved resolve(const QString &backupPath, const QStringList &whats, bool intoServer);

// The entries of the project guid at the top of a projects folder: its files "{GUID}name.Varn" and its
// log "{GUID}_log<n>", each a file or a folder.
QStringList projectEntriesIn(const QString &projectsFolder, const QString &guid);

} // namespace varnrestoreselection
