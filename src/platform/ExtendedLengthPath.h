#pragma once
// The extended-length form of a Windows path ("\\?\C:\...", "\\?\UNC\server\share\..."), which every
// file call of the Windows layer is given: it lifts the 260-character limit of the plain form and takes
// each name as it is (no trailing dots or spaces trimmed, no device names such as CON). Windows hands
// such a path to the file system unparsed, so it has to be absolute and normalised already: this is done
// here, on text alone, so that it serves both systems' tests.

#include <string>

namespace platform {

// path made absolute against currentFolder (itself absolute), with "\" separators, without "." and ".."
// parts or doubled separators, and prefixed. One trailing separator is kept where path had one (a
// folder named as such); a root keeps its own. Paths that are already in the "\\?\" or device ("\\.\")
// namespace are returned as they are, and so is an empty path.
std::wstring extendedLengthPath(const std::wstring &path, const std::wstring &currentFolder);

} // namespace platform
