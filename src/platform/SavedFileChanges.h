#pragma once
// What a watch thread makes of the changes it reads, the same on both systems: it passes on the changes
// the caller asked for, and reports a file saved by renaming a temporary file over it, or moved in whole,
// as modified. The Windows thread feeds it the records ReadDirectoryChangesW reads (handle); the inotify
// thread feeds it what each event means (nameAppeared, nameGone, written, writeClosed, changed).

#include "FileSystemWatcher.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace platform {

#ifdef _WIN32
constexpr wchar_t kWatchPathSeparator = L'\\';
#else
constexpr wchar_t kWatchPathSeparator = L'/';
#endif

// What the watcher knows of a name once it has looked it up.
struct WatchedEntry
{
    bool isFolder = false;
    bool hasContent = false;     // more than 0 bytes
    std::uint64_t lastWrite = 0; // in the system's own unit, compared only with itself
};

// The system's own look-up of path. False when nothing is there.
bool lookUpWatchedEntry(const std::wstring &path, WatchedEntry &entry);

// The kind of entry a change is about; Unknown once the entry is gone and can no longer be asked.
enum class WatchedKind
{
    File,
    Folder,
    Unknown
};

// One object per watch thread. The records of Windows pass without memory being allocated once the paths
// have their room.
class SavedFileChanges
{
public:
    SavedFileChanges(const std::wstring &folder, std::uint32_t requested,
                     FileSystemWatcher::ChangeCallback callback, void *userData);

    // A callback for deliverChangeRecords, with this object as its user data.
    static void onRecord(FileSystemWatcher::ACTION action, const wchar_t *name, void *self);
    // One record read with readFilter(requested), as Windows reports them:
    // - a file renamed onto a name, or added under it with content (moved in, linked in), is MODIFIED
    //   after its name record;
    // - name records that only the widened filter brought are not passed on;
    // - a MODIFIED record that finds the file with the last-write time already reported for it (the
    //   second record of one save) is dropped, unless the caller asked for changes that leave the
    //   last-write time alone (attributes, security, access, creation).
    void handle(FileSystemWatcher::ACTION action, const wchar_t *name);

    // A name came (ADDED) or a rename ended on it (RENAME_NEW_NAME). arrivedWhole: the file's content
    // came with the name (renamed over the old file, moved or linked in finished), with lastWrite its
    // time; it is then MODIFIED too for a caller who asked for last-write changes.
    void nameAppeared(FileSystemWatcher::ACTION action, const wchar_t *name, WatchedKind kind,
                      bool arrivedWhole, std::uint64_t lastWrite = 0);
    // A name went (REMOVED) or a rename left it (RENAME_OLD_NAME).
    void nameGone(FileSystemWatcher::ACTION action, const wchar_t *name, WatchedKind kind);
    // A write to a file: MODIFIED at once for a caller who asked for size changes, and when its writer
    // closes it (writeClosed) for one who asked for last-write changes.
    void written(const wchar_t *name);
    void writeClosed(const wchar_t *name);
    // A change that leaves the data alone (attributes, access): MODIFIED when any of filterBits was asked.
    void changed(const wchar_t *name, std::uint32_t filterBits);

    // Looks the name up in the watched folder.
    bool lookUp(const wchar_t *name, WatchedEntry &entry);

private:
    void forward(FileSystemWatcher::ACTION action, const wchar_t *name);
    void reportModified(const wchar_t *name, std::uint64_t lastWrite);

    std::wstring folder; // ends in a separator
    std::uint32_t requested;
    FileSystemWatcher::ChangeCallback callback;
    void *userData;
    std::wstring lookupPath;   // folder + name of the change being looked at
    std::wstring lastModified; // the name of the last MODIFIED passed on, and its last-write time
    std::uint64_t lastModifiedWrite = 0;
    std::set<std::wstring, std::less<>> writtenSinceClose; // files written to and not yet closed
};

} // namespace platform
