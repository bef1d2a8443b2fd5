#pragma once
// Copies of the server's SQLite project database that hold every committed row, even while the server
// writes it or keeps recent rows in its write-ahead log.

#include <QString>

// Copies the database at source to target through SQLite's online backup, so that the copy is one
// consistent state of the database including what its "-wal" file holds. A file that SQLite cannot
// read as a database is copied byte for byte. Fails when source is missing or target exists; a failed
// copy leaves no target behind.
bool copyDatabaseFile(const QString &source, const QString &target);

// Copies the server's project database at source into a backup at target and flushes the copy; false
// with failure saying why (the database is missing, or cannot be copied or flushed).
bool copyProjectDatabase(const QString &source, const QString &target, QString &failure);
