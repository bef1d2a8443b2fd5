#pragma once
// The mark of a backup that holds an unproven copy of the PostgreSQL data (see VarnPgsqlCopy): written
// when the backup is made, found by list, verify and status.

#include <QString>

namespace varnunproven {

// The reason a backup of either kind holds an unproven pgsql copy; empty when it holds a proven one (or
// cannot be read).
QString reasonIn(const QString &backupPath);
// Writes the mark beside the items of a folder backup being written; false with failure when it cannot.
bool markFolder(const QString &folder, const QString &reason, QString &failure);
// Writes a companion file named name with text beside the items of a folder backup, flushed.
bool writeCompanionFile(const QString &folder, const QString &name, const QString &text, QString &failure);
// An archive's comment: a line for each mark that applies (the damaged project database first, the line
// verify has always read); empty for none.
QString archiveComment(const QString &databaseCheck, const QString &unprovenReason);

} // namespace varnunproven
