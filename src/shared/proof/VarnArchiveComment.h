#pragma once
// The comment of a zip archive, read from the archive's end where its end of central directory record
// keeps it: one read of at most 64 KiB, however many entries the archive holds. Opening the archive with
// the zip library reads its whole central directory first, which takes long for a hundred thousand
// entries and is too slow for a listing of thirty backups.

#include <QString>

namespace varnarchivecomment {

// The comment as UTF-8 text; empty when the archive has none, cannot be read, or no end record ends it.
QString read(const QString &archivePath);

} // namespace varnarchivecomment
