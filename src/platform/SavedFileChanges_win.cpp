#include "ChangeRecords.h"

namespace {

constexpr DWORD kNameChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
// Changes that Windows reports as MODIFIED although the last-write time stays as it was.
constexpr DWORD kChangesWithoutWrite = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY |
                                       FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION;

bool sameTime(const FILETIME &a, const FILETIME &b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

} // namespace

namespace platform::win {

DWORD readFilter(DWORD requested)
{
    return (requested & FILE_NOTIFY_CHANGE_LAST_WRITE) ? requested | FILE_NOTIFY_CHANGE_FILE_NAME : requested;
}

SavedFileChanges::SavedFileChanges(const std::wstring &folder, DWORD requested,
                                   FileSystemWatcher::ChangeCallback callback, void *userData)
    : folder(folder), requested(requested), callback(callback), userData(userData)
{
    if (!this->folder.empty() && this->folder.back() != L'\\' && this->folder.back() != L'/')
        this->folder += L'\\';
    lookupPath.reserve(this->folder.size() + MAX_PATH);
    lastModified.reserve(MAX_PATH);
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
    WIN32_FILE_ATTRIBUTE_DATA data;
    switch (action) {
    case FileSystemWatcher::ACTION_ADDED:
    case FileSystemWatcher::ACTION_RENAME_NEW_NAME: {
        // Looked at once: the entry may be gone again by now, and then its later records tell.
        const bool found = lookUp(name, data);
        const bool isFolder = found && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (requested & (isFolder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME))
            forward(action, name);
        // A new name over the old file, or a file that arrives whole (moved or linked in): its
        // content changed without a write of its own being reported.
        const bool hasContent = data.nFileSizeHigh != 0 || data.nFileSizeLow != 0;
        if (found && !isFolder && (action == FileSystemWatcher::ACTION_RENAME_NEW_NAME || hasContent))
            reportModified(name, data.ftLastWriteTime);
        return;
    }
    case FileSystemWatcher::ACTION_REMOVED:
    case FileSystemWatcher::ACTION_RENAME_OLD_NAME:
        // Whether the entry was a file or a folder can no longer be asked: a caller who wants either
        // kind of name change gets it.
        if (requested & kNameChanges)
            forward(action, name);
        if (lastModified == name)
            lastModified.clear();
        return;
    case FileSystemWatcher::ACTION_MODIFIED:
        if (!lookUp(name, data)) {
            forward(action, name);
            return;
        }
        if (!(requested & kChangesWithoutWrite) && lastModified == name &&
            sameTime(lastModifiedWrite, data.ftLastWriteTime))
            return;
        reportModified(name, data.ftLastWriteTime);
        return;
    default:
        forward(action, name);
    }
}

bool SavedFileChanges::lookUp(const wchar_t *name, WIN32_FILE_ATTRIBUTE_DATA &data)
{
    data = {};
    lookupPath.assign(folder);
    lookupPath.append(name);
    return ::GetFileAttributesExW(lookupPath.c_str(), GetFileExInfoStandard, &data) != 0;
}

void SavedFileChanges::forward(FileSystemWatcher::ACTION action, const wchar_t *name)
{
    callback(action, name, userData);
}

void SavedFileChanges::reportModified(const wchar_t *name, const FILETIME &lastWrite)
{
    lastModified.assign(name);
    lastModifiedWrite = lastWrite;
    callback(FileSystemWatcher::ACTION_MODIFIED, name, userData);
}

} // namespace platform::win
