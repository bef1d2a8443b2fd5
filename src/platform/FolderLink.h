#pragma once
// A link to a folder, of the kind PostgreSQL itself puts in pg_tblspc: a symbolic link on Linux, a
// junction on Windows (which, unlike a symbolic link, any account may make).

#include "NativeFiles.h"

namespace platform {

// Makes link lead to the folder target (an absolute path). link must not exist.
bool makeFolderLink(const NativeString &link, const NativeString &target, NativeError &error);

} // namespace platform
