#pragma once
// Volume free space and folder-tree size, the platform's own calls behind one declaration.

#include <cstdint>
#include <string>

namespace platform {

// Free bytes of the volume that holds the folder path, or (for a folder not made yet) its nearest existing
// parent. False when the volume cannot be queried.
bool freeDiskBytes(const std::wstring &path, std::uint64_t &bytes);

// Sum of the sizes of every file below folder that can be opened for reading (hidden ones included),
// never following a symbolic link to a folder; 0 when the folder cannot be listed.
std::uint64_t directorySize(const std::wstring &folder);

} // namespace platform
