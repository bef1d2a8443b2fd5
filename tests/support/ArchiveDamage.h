#pragma once
// Damage done to real backups the way disks and people do it, through Debian's Python zipfile where
// the archive's layout must be known (an independent reader of the format).

#include <QByteArray>
#include <QString>

// Inverts the bits of mask in one byte in the middle of the stored data of entry (all of them by default).
bool flipByteInEntry(const QString &archive, const QString &entry, int mask = 0xff);
// Cuts the file to its first share (0..1) of bytes.
bool truncateFile(const QString &path, double share);
// Rewrites the archive with entry's content replaced (every other entry kept as it is).
bool replaceEntry(const QString &archive, const QString &entry, const QByteArray &content);
// An SQLite database whose header still opens but whose second page is overwritten.
QByteArray damagedDatabase(const QByteArray &database);
// An archive like a backup with hostile entries: "../escaped.txt", the absolute name absoluteName, a
// link "ocr/link" pointing at linkTarget, a file "ocr/link/through.txt" below it, and "ocr/ok.txt".
bool makeHostileArchive(const QString &archive, const QString &absoluteName, const QString &linkTarget);
// Entry names of an archive as Python's zipfile reads them, sorted.
QString pythonZipNames(const QString &archive);
