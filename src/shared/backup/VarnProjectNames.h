#pragma once
// The projects a backup's project database calls by a name: its table Project, columns ProjectGUID and
// Name. A folder backup's database is read where it lies (nothing is written beside it); an archive's
// database entry is taken out into a private temporary folder, the only data of an archive read here.
// A project's files lie directly in the projects folder, named by its GUID: "{GUID}name.Varn" and its
// log "{GUID}_log3" (a file, or a folder with everything below it).

#include <QString>
#include <QStringList>

namespace varnprojectnames {

// The braced GUIDs of the projects called name in the project database of the backup at backupPath
// (none when no project is). False with the reason when the database cannot be read.
bool guidsNamed(const QString &backupPath, const QString &name, QStringList &guids, QString &problem);

// True when path (below a backup, "/" between names) is one of the files of the project guid.
bool isProjectPath(const QString &path, const QString &guid);

} // namespace varnprojectnames
