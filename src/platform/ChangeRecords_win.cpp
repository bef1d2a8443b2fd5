// The change records that ReadDirectoryChangesW leaves in the watcher's buffer, walked one by one, and
// the filter they are read with.

#include "ChangeRecords.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr DWORD kRecordHeaderBytes = offsetof(FILE_NOTIFY_INFORMATION, FileName);

} // namespace

DWORD platform::win::readFilter(DWORD requested)
{
    return (requested & FILE_NOTIFY_CHANGE_LAST_WRITE) ? requested | FILE_NOTIFY_CHANGE_FILE_NAME : requested;
}

void platform::win::deliverChangeRecords(unsigned char *buffer, DWORD bytes,
                                         FileSystemWatcher::ChangeCallback callback, void *userData)
{
    DWORD offset = 0;
    while (offset + kRecordHeaderBytes <= bytes) {
        // Windows starts each record on a DWORD boundary, Wine right after the previous name: the
        // header is copied out rather than read in place.
        FILE_NOTIFY_INFORMATION header;
        std::memcpy(&header, buffer + offset, kRecordHeaderBytes);
        if (header.FileNameLength % sizeof(wchar_t) != 0 ||
            header.FileNameLength > bytes - offset - kRecordHeaderBytes)
            return;
        auto *name = reinterpret_cast<wchar_t *>(buffer + offset + kRecordHeaderBytes);
        const std::size_t nameLength = header.FileNameLength / sizeof(wchar_t);
        const wchar_t saved = name[nameLength];
        name[nameLength] = L'\0';
        callback(static_cast<FileSystemWatcher::ACTION>(header.Action), name, userData);
        name[nameLength] = saved;
        if (header.NextEntryOffset == 0 || header.NextEntryOffset > bytes - offset)
            return;
        offset += header.NextEntryOffset;
    }
}
