#pragma once
// Reads a file named by the system's own path type, so that a file whose name is not valid text (which a
// folder backup keeps under its own bytes) is read as surely as any other.

#include "NativeFiles.h"

#include <cstddef>
#include <functional>

namespace platform {

// Reads the file at path from its start to its end in blocks, handing each block to take. False with the
// system's reason when the file cannot be opened or read.
bool readFileBlocks(const NativeString &path, const std::function<void(const char *, std::size_t)> &take,
                    NativeError &error);

} // namespace platform
