#pragma once
// A folder backup's summary: the file ".varn-summary" at its top, written when the backup is whole, right
// after its manifest and before it gets its final name, so that it is flushed with the backup and a
// backup killed before its rename leaves none under a backup's name:
//
//   varn-summary 1
//   files <count of the files below the items (the manifest's lines)>
//   bytes <their bytes>
//   proof manifest xxh3-128
//   manifest <the manifest's size in bytes> <the hash on its end line>
//
// The listing reads it instead of walking the backup's whole tree. It is believed only while the backup
// has the shape of one and its manifest is the one it was written with (the same size and end line):
// anything else (a manifest rewritten, a summary copied from another backup, an item gone) is walked.
// Backups made before summaries are walked too, and nothing is written into them. An archive needs no
// summary: its size is the file's, and its marks are in its comment, read from the archive's end.

#include <QString>

#include <cstdint>

struct VarnBackupFiles
{
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

namespace varnbackupsummary {

inline const QString kFileName = QStringLiteral(".varn-summary");

// Writes the summary of the folder backup at backupPath whose manifest (written already) lists
// itemFiles, and flushes it. False with the reason in failure.
bool write(const QString &backupPath, const VarnBackupFiles &itemFiles, QString &failure);

// The files of the folder backup at backupPath (links not followed, a link counts as nothing): from its
// summary where that can be believed, by walking the folder otherwise. Both give the same for the same
// folder: the summary's files below the items and the files at the top, read now.
VarnBackupFiles filesOf(const QString &backupPath);
// The same, always by walking the folder.
VarnBackupFiles walkedFilesOf(const QString &backupPath);

} // namespace varnbackupsummary
