#pragma once
// Making written data durable: each call returns once the device holds what it names, so that a power
// cut after it cannot take the data back, or fails with the system's reason. A backup counts only after
// its data, its final name and its record line went through these calls.

#include "NativeFiles.h"

#include <functional>

namespace platform {

// The file's data and size. Linux: fdatasync. Windows: FlushFileBuffers (a read-only file is opened up
// for the call and closed again as it was).
bool flushFile(const NativeString &path, NativeError &error);
// The folder's entries: names created, renamed or removed in it. Linux: fsync of the folder. Windows:
// nothing to do, NTFS commits a folder's entries with its journal when a file in it is flushed and when
// a rename is written through.
bool flushFolder(const NativeString &path, NativeError &error);
// Everything written to the file system that holds path, names included. Linux: one syncfs. Windows:
// nothing is left to do, copyFileData flushes each file it writes; a file written by other means is
// flushed with flushFile.
bool flushFileSystem(const NativeString &path, NativeError &error);
// Drops the file's pages from the system's cache (after flushFile), so that the next read comes from the
// device. Linux: posix_fadvise DONTNEED. Windows: the cache offers no such call; nothing is done.
bool dropCachedPages(const NativeString &path, NativeError &error);
// renameEntry, and the rename flushed: Linux: then the target's folder flushed; Windows: MoveFileExW
// with MOVEFILE_WRITE_THROUGH. When the rename was made but its flush failed, the entry is renamed back,
// so that a failure always leaves it under source.
bool renameDurably(const NativeString &source, const NativeString &target, NativeError &error);

// Whether a copy hands each file's data to the device as soon as the file is written (Linux:
// sync_file_range), so that the final flush finds most of it written already. On by default; the
// benchmark turns it off to time a copy that makes nothing durable.
void setEarlyWriteBack(bool on);
bool earlyWriteBack();

// The native calls a durable write is made of, as a wrapper sees them.
enum class DurableCall
{
    FlushFile,
    FlushFolder,
    FlushFileSystem,
    DropCachedPages,
    Rename, // path: the source; a failing wrapper leaves the entry under its old name
};
using NativeCall = std::function<bool(NativeError &error)>;
// Sees every durable call before it is made: it may make the native call (call) and pass its result on,
// note it, or fail instead (set error, return false). For tests and the benchmark; none by default.
using DurableCallWrapper = std::function<bool(DurableCall what, const NativeString &path,
                                              const NativeCall &call, NativeError &error)>;
// Sets the wrapper for the whole process; an empty one leaves the native calls alone.
void setDurableCallWrapper(DurableCallWrapper wrapper);
// Makes call through the wrapper, if one is set. Used by the system bodies of the calls above.
bool throughWrapper(DurableCall what, const NativeString &path, const NativeCall &call, NativeError &error);

} // namespace platform
