#pragma once
// The Unix mode of an archive entry, kept in its external attributes the way Info-ZIP keeps it (the
// upper 16 bits, with the entry made on Unix), so that a restore gives PostgreSQL's data back its
// private modes. Archives written on Windows keep libzip's default attributes.

#include <QFileInfo>

#include <zip.h>

namespace zipentrymode {

// The permission bits of info as a Unix mode (0755, 0600, ...).
zip_uint32_t permissionBits(const QFileInfo &info);

// Records the entry's type and permission bits on the entry at index; true when done or not wanted here.
bool record(zip_t *archive, zip_int64_t index, zip_uint32_t permissions, bool folder);

} // namespace zipentrymode
