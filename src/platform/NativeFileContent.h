#pragma once
// A file's whole data read or written by its native path, and a relative path as bytes: what a folder
// backup's manifest needs to name every file exactly (also names that are not valid text) and to be on
// the disk before the backup counts.

#include "NativeFiles.h"

#include <string>

namespace platform {

// Reads the file at path (a link is not followed) from start to end, block by block into sink.
bool readFileData(const NativeString &path, const DataSink &sink, std::uint64_t &bytes, NativeError &error);
// Writes data as the new file path (fails when path exists) and flushes it to the disk before it
// returns (fdatasync; FlushFileBuffers on Windows). A failed write leaves no file behind.
bool writeNewFileFlushed(const NativeString &path, const std::string &data, NativeError &error);

// A relative path below a folder as bytes with "/" between its names: the bytes themselves on Linux;
// on Windows UTF-8, where a lone surrogate becomes its three-byte form (WTF-8), so nothing is lost.
std::string relativePathBytes(const NativeString &relative);
// The relative path those bytes name, in the system's own form and with its separator.
NativeString relativePathFromBytes(const std::string &bytes);

// The length of the valid UTF-8 sequence that starts at bytes[at]; 0 when none starts there.
std::size_t utf8SequenceLength(const std::string &bytes, std::size_t at);

} // namespace platform
