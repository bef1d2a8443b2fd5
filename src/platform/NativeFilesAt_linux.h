#pragma once
// The Linux file calls relative to an open folder (AT_FDCWD: the current folder, so a whole path), which
// both the path calls of NativeFiles.h and the open folders of NativeFolder.h are made of.

#include "HardLink.h"
#include "NativeFiles.h"

namespace platform {

// The names in the open folder, as listFolder gives them.
bool listOpenFolder(int folder, std::vector<NativeString> &names, NativeError &error);
bool entryStatusAt(int folder, const char *name, bool followLink, EntryStatus &status, NativeError &error);
// written: the copy's status once it is complete. startWriteBack: the copy's data is handed to the
// device at once (sync_file_range), without waiting for it.
CopyOutcome copyFileAt(int fromFolder, const char *from, int toFolder, const char *to, std::uint64_t &bytes,
                       EntryStatus &written, NativeError &error, const DataSink *sink, bool startWriteBack);
CopyOutcome copySymbolicLinkAt(int fromFolder, const char *from, int toFolder, const char *to,
                               NativeError &error);
HardLinkOutcome createHardLinkAt(int fromFolder, const char *existing, int toFolder, const char *link,
                                 NativeError &error);

} // namespace platform
