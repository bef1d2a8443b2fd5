#pragma once
// A folder backup: the server's data items copied into a folder that gets its final ".bak" name only
// when it is whole and checked. Files unchanged since the newest complete folder backup are hard-linked
// to it (unless the setting says otherwise); the project database is always copied.

#include <QString>

struct VarnBackupAttempt;

// Writes the folder backup of attempt at its path; on failure nothing is left of it and failure says why.
// unproven: set when the backup holds an unproven copy of the PostgreSQL data, with the reason (the
// backup is marked so).
bool writeFolderBackup(const VarnBackupAttempt &attempt, QString &failure, QString &unproven);
