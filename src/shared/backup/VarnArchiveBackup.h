#pragma once
// An archive backup: the server's data items packed into one zip file that gets its final ".bak" name
// only when it has been read back whole from the disk. The project files are filtered by the project
// database; the database and the PostgreSQL data are packed from private copies taken first; files
// unchanged since the newest earlier archive are copied from it rather than compressed again.

#include <QString>

struct VarnBackupAttempt;

// Writes the archive backup of attempt at its path; on failure nothing is left of it and failure says
// why. unproven: set when the archive holds an unproven copy of the PostgreSQL data, with the reason (the
// archive's comment says so).
bool writeArchiveBackup(const VarnBackupAttempt &attempt, QString &failure, QString &unproven);
