#pragma once
// The marks a backup carries about its databases, written when it is made: an unproven copy of the
// PostgreSQL data (see VarnPgsqlCopy), found by list, verify and status; the project database damaged
// on the server already; the PostgreSQL tablespaces it holds (see varnpgtablespaces). A folder backup
// keeps each in a companion file beside its items, an archive in its comment, one line per mark.

#include <QString>
#include <QStringList>

namespace varnunproven {

// The reason a backup of either kind holds an unproven pgsql copy; empty when it holds a proven one (or
// cannot be read).
QString reasonIn(const QString &backupPath);
// The text after mark of each line that begins with it, in the companion file named fileName of a folder
// backup or in an archive's comment; empty when there is none (or it cannot be read).
QStringList markedLines(const QString &backupPath, const QString &fileName, const QString &mark);
// Writes the mark beside the items of a folder backup being written; false with failure when it cannot.
bool markFolder(const QString &folder, const QString &reason, QString &failure);
// Writes a companion file named name with text beside the items of a folder backup, flushed.
bool writeCompanionFile(const QString &folder, const QString &name, const QString &text, QString &failure);
// An archive's comment: a line for each mark that applies (the damaged project database first, the line
// verify has always read), then the tablespaces' lines; empty for none.
QString archiveComment(const QString &databaseCheck, const QString &unprovenReason,
                       const QStringList &tablespaceLines = {});

} // namespace varnunproven
