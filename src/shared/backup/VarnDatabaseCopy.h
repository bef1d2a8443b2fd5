#pragma once
// Copies of the server's SQLite project database that hold every committed row, even while the server
// writes it or keeps recent rows in its write-ahead log.

#include <QString>

struct sqlite3;

// Copies the database at source to target through SQLite's online backup, so that the copy is one
// consistent state of the database including what its "-wal" file holds. A file that SQLite cannot
// read as a database is copied byte for byte. Fails when source is missing or target exists; a failed
// copy leaves no target behind.
bool copyDatabaseFile(const QString &source, const QString &target);

// Copies the server's project database at source into a backup at target and flushes the copy; false
// with failure saying why (the database is missing, or cannot be copied or flushed).
bool copyProjectDatabase(const QString &source, const QString &target, QString &failure);

// Opens the SQLite database of a backup at path read-only and immutable: no lock, journal or -shm file is
// made beside it, and nothing in the backup changes. SQLite's result code; the caller closes *db.
int openBackupDatabase(const QString &path, sqlite3 **db);
