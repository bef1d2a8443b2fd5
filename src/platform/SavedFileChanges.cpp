// Turns the changes a watch thread reads into the changes its caller asked for, on both systems.

#include "SavedFileChanges.h"

namespace {

constexpr std::uint32_t kNameChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
// Changes that Windows reports as MODIFIED although the last-write time stays as it was.
constexpr std::uint32_t kChangesWithoutWrite = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY |
                                               FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION;
// Room for the names of most changes, so that looking one up allocates nothing.
constexpr std::size_t kNameRoom = 260;

std::uint32_t nameChangesOf(platform::WatchedKind kind)
{
    switch (kind) {
    case platform::WatchedKind::File:
        return FILE_NOTIFY_CHANGE_FILE_NAME;
    case platform::WatchedKind::Folder:
        return FILE_NOTIFY_CHANGE_DIR_NAME;
    default:
        // Whether the entry was a file or a folder can no longer be asked: a caller who wants either
        // kind of name change gets it.
        return kNameChanges;
    }
}

} // namespace

namespace platform {

SavedFileChanges::SavedFileChanges(const std::wstring &folder, std::uint32_t requested,
                                   FileSystemWatcher::ChangeCallback callback, void *userData)
    : folder(folder), requested(requested), callback(callback), userData(userData)
{
    if (!this->folder.empty() && this->folder.back() != kWatchPathSeparator && this->folder.back() != L'/')
        this->folder += kWatchPathSeparator;
    lookupPath.reserve(this->folder.size() + kNameRoom);
    lastModified.reserve(kNameRoom);
}

void SavedFileChanges::onRecord(FileSystemWatcher::ACTION action, const wchar_t *name, void *self)
{
    static_cast<SavedFileChanges *>(self)->handle(action, name);
}

void SavedFileChanges::handle(FileSystemWatcher::ACTION action, const wchar_t *name)
{
    if (!(requested & FILE_NOTIFY_CHANGE_LAST_WRITE)) {
        forward(action, name);
        return;
    }
    WatchedEntry entry;
    switch (action) {
    case FileSystemWatcher::ACTION_ADDED:
    case FileSystemWatcher::ACTION_RENAME_NEW_NAME: {
        // Looked at once: the entry may be gone again by now, and then its later records tell.
        const bool found = lookUp(name, entry);
        // A new name over the old file, or a file that arrives whole (moved or linked in): its
        // content changed without a write of its own being reported.
        nameAppeared(action, name, entry.isFolder ? WatchedKind::Folder : WatchedKind::File,
                     found && (action == FileSystemWatcher::ACTION_RENAME_NEW_NAME || entry.hasContent),
                     entry.lastWrite);
        return;
    }
    case FileSystemWatcher::ACTION_REMOVED:
    case FileSystemWatcher::ACTION_RENAME_OLD_NAME:
        nameGone(action, name, WatchedKind::Unknown);
        return;
    case FileSystemWatcher::ACTION_MODIFIED:
        if (!lookUp(name, entry)) {
            forward(action, name);
            return;
        }
        if (!(requested & kChangesWithoutWrite) && lastModified == name &&
            lastModifiedWrite == entry.lastWrite)
            return;
        reportModified(name, entry.lastWrite);
        return;
    default:
        forward(action, name);
    }
}

void SavedFileChanges::nameAppeared(FileSystemWatcher::ACTION action, const wchar_t *name, WatchedKind kind,
                                    bool arrivedWhole, std::uint64_t lastWrite)
{
    if (requested & nameChangesOf(kind))
        forward(action, name);
    if (arrivedWhole && kind != WatchedKind::Folder && (requested & FILE_NOTIFY_CHANGE_LAST_WRITE))
        reportModified(name, lastWrite);
}

void SavedFileChanges::nameGone(FileSystemWatcher::ACTION action, const wchar_t *name, WatchedKind kind)
{
    const auto open = writtenSinceClose.find(name);
    if (open != writtenSinceClose.end())
        writtenSinceClose.erase(open);
    if (requested & nameChangesOf(kind))
        forward(action, name);
    if (lastModified == name)
        lastModified.clear();
}

void SavedFileChanges::written(const wchar_t *name)
{
    if (requested & FILE_NOTIFY_CHANGE_LAST_WRITE)
        writtenSinceClose.emplace(name);
    changed(name, FILE_NOTIFY_CHANGE_SIZE);
}

void SavedFileChanges::writeClosed(const wchar_t *name)
{
    const auto open = writtenSinceClose.find(name);
    if (open == writtenSinceClose.end())
        return;
    writtenSinceClose.erase(open);
    changed(name, FILE_NOTIFY_CHANGE_LAST_WRITE);
}

void SavedFileChanges::changed(const wchar_t *name, std::uint32_t filterBits)
{
    if (requested & filterBits)
        forward(FileSystemWatcher::ACTION_MODIFIED, name);
}

bool SavedFileChanges::lookUp(const wchar_t *name, WatchedEntry &entry)
{
    entry = {};
    lookupPath.assign(folder);
    lookupPath.append(name);
    return lookUpWatchedEntry(lookupPath, entry);
}

void SavedFileChanges::forward(FileSystemWatcher::ACTION action, const wchar_t *name)
{
    callback(action, name, userData);
}

void SavedFileChanges::reportModified(const wchar_t *name, std::uint64_t lastWrite)
{
    lastModified.assign(name);
    lastModifiedWrite = lastWrite;
    callback(FileSystemWatcher::ACTION_MODIFIED, name, userData);
}

} // namespace platform
