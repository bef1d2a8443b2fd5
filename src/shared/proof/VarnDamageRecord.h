#pragma once
// What `verify` found damaged in a folder backup, kept where the next backup finds it: the file
// ".varn-damaged" at the backup's top, one escaped manifest name a line. The next folder backup never
// links a file of such a name but copies it afresh from the server. The record goes with its backup
// (retention removes it with the folder).

#include <QString>
#include <QStringList>

#include <string>
#include <unordered_set>

namespace varndamagerecord {

inline const QString kFileName = QStringLiteral(".varn-damaged");

// Records names (escaped manifest names) in the backup at backupPath; no names removes the record.
bool write(const QString &backupPath, const QStringList &names, QString &failure);
// The names (escaped manifest names) recorded in the folder backup at backupPath; empty when none.
QStringList recordedIn(const QString &backupPath);
// The names (as path bytes) recorded in any complete folder backup in backupFolder.
std::unordered_set<std::string> recordedNames(const QString &backupFolder);

} // namespace varndamagerecord
