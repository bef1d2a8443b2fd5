#pragma once
// The walk over the change records that one ReadDirectoryChangesW call leaves in the watcher's buffer,
// and what the watcher makes of them. Windows only.

#include "FileSystemWatcher.h"

#include <string>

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

// Turns the records read with readFilter(requested) in folder into the changes the caller asked for,
// as the inotify body reports them:
// - a file renamed onto a name, or added under it with content (moved in, linked in), is MODIFIED
//   after its name record;
// - name records that only the widened filter brought are not passed on;
// - a MODIFIED record that finds the file with the last-write time already reported for it (the
//   second record of one save) is dropped, unless the caller asked for changes that leave the
//   last-write time alone (attributes, security, access, creation).
// One object per watch thread; no memory is allocated per change once the paths have their room.
class SavedFileChanges
{
public:
    SavedFileChanges(const std::wstring &folder, DWORD requested, FileSystemWatcher::ChangeCallback callback,
                     void *userData);

    // A callback for deliverChangeRecords, with this object as its user data.
    static void onRecord(FileSystemWatcher::ACTION action, const wchar_t *name, void *self);
    void handle(FileSystemWatcher::ACTION action, const wchar_t *name);

private:
    bool lookUp(const wchar_t *name, WIN32_FILE_ATTRIBUTE_DATA &data);
    void forward(FileSystemWatcher::ACTION action, const wchar_t *name);
    void reportModified(const wchar_t *name, const FILETIME &lastWrite);

    std::wstring folder;
    DWORD requested;
    FileSystemWatcher::ChangeCallback callback;
    void *userData;
    std::wstring lookupPath;   // folder\name of the record being looked at
    std::wstring lastModified; // the name of the last MODIFIED passed on, and its last-write time
    FILETIME lastModifiedWrite = {};
};

} // namespace platform::win
