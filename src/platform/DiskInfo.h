#pragma once
// Volume free space and folder-tree size, the platform's own calls behind one declaration.

#include <cstdint>
#include <string>

namespace platform {

// Free bytes of the volume that holds the folder path, or (for a folder not made yet) its nearest existing
// parent. False when the volume cannot be queried.
bool freeDiskBytes(const std::wstring &path, std::uint64_t &bytes);

// True when the volume that holds path, or (for a path not made yet) its nearest existing parent, takes no
// writes: mounted read-only, or a read-only medium. False also when the volume cannot be asked.
bool isReadOnlyVolume(const std::wstring &path);

// Sum of the sizes of every file below folder that can be opened for reading (hidden ones included),
// never following a symbolic link to a folder; 0 when the folder cannot be listed.
std::uint64_t directorySize(const std::wstring &folder);

// Bytes that path, a file or a folder with everything below it, takes on disk when written to a volume
// whose allocation unit is unit: per file and folder the larger of the space it occupies where it is
// (allocated blocks; a compressed or sparse file's real size) and its size rounded up to whole units,
// as a copy of it occupies. Symbolic links to folders are not followed. 0 when path does not exist.
std::uint64_t allocatedSize(const std::wstring &path, std::uint64_t unit);

// The allocation unit (block or cluster size) of the volume that holds path, or of the nearest existing
// folder above it; 0 when it cannot be queried.
std::uint64_t allocationUnit(const std::wstring &path);

} // namespace platform
