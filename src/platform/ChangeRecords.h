#pragma once
// The change records that one ReadDirectoryChangesW call leaves in the watcher's buffer, and the filter
// the watcher reads them with. Windows only; SavedFileChanges turns the records into the caller's changes.

#include "FileSystemWatcher.h"

namespace platform::win {

// Bytes handed to each read: two records with names of 260 wide characters each.
constexpr DWORD kChangeBufferBytes = 1072;

// Calls callback once per FILE_NOTIFY_INFORMATION record in the first `bytes` bytes of buffer, in their
// order, with the record's action and its name NUL-terminated in place. The wide character after each
// name is restored after the call, so the buffer is unchanged afterwards. The buffer must be DWORD
// aligned and have one wide character of writable room after `bytes`, for a name that ends there.
// Records may follow each other packed (as Wine writes them) or on DWORD boundaries (as Windows does).
// A record that claims more bytes than were reported ends the walk.
void deliverChangeRecords(unsigned char *buffer, DWORD bytes, FileSystemWatcher::ChangeCallback callback,
                          void *userData);

// The filter the watcher reads with for a caller who asked for `requested`. Most programs save a file by
// writing a temporary file and renaming it over the old one, which Windows reports as name changes
// only: a caller who asks for last-write changes therefore also reads file-name changes.
DWORD readFilter(DWORD requested);

} // namespace platform::win
