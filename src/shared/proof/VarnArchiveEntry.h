#pragma once
// What an archive entry may become on disk. Entry names come from a file anyone can have made, so a
// name is only used once it is shown to stay inside the folder it is written to, and links are never
// made.

#include <QString>

#include <zip.h>

namespace varnarchiveentry {

// The entry's path relative to the target folder ("/" separators, no "." parts, no trailing "/"), or
// an empty text when the name is absolute, names a drive, climbs with "..", or names nothing.
// Both "/" and "\" separate parts, as the archive writers of either system may use either.
QString safeRelativePath(const QString &entryName);

// Why Windows cannot hold part as a file or folder name: a device name (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, also with an extension), a name that ends in a dot or a space, or one holding one of
// <>:"|?* or a control character. Written anyway, such a name would reach a device or another name.
// Empty when Windows can hold it.
QString windowsNameProblem(const QString &part);
// The first such problem of a relative path ("/" between parts), naming the part; empty when none.
QString windowsPathProblem(const QString &relative);

// True when the entry is stored as a symbolic link (Unix file type in its external attributes).
bool isLink(zip_t *archive, zip_uint64_t index);

// The permission bits the entry records (0644, 0700, ...) when it was made on Unix; false when it
// records none (made on Windows, or by a writer that keeps no modes).
bool unixPermissions(zip_t *archive, zip_uint64_t index, zip_uint32_t &permissions);

// The entry's name as the archive stores it, decoded (UTF-8 when flagged, else code page 437).
QString nameOf(zip_t *archive, zip_uint64_t index);

} // namespace varnarchiveentry
