#include "ChangeRecords.h"
#include "FileSystemWatcher.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr DWORD kRecordHeaderBytes = offsetof(FILE_NOTIFY_INFORMATION, FileName);
// How long stop waits for the woken thread before it wakes it once more: a wake that came just before
// the thread entered its read is missed by that read.
constexpr DWORD kWakeRetryMs = 20;

} // namespace

void platform::win::deliverChangeRecords(unsigned char *buffer, DWORD bytes,
                                         FileSystemWatcher::ChangeCallback callback, void *userData)
{
    DWORD offset = 0;
    while (offset + kRecordHeaderBytes <= bytes) {
        auto *record = reinterpret_cast<FILE_NOTIFY_INFORMATION *>(buffer + offset);
        const DWORD nameBytes = record->FileNameLength;
        if (nameBytes % sizeof(wchar_t) != 0 || nameBytes > bytes - offset - kRecordHeaderBytes)
            return;
        wchar_t *name = record->FileName;
        const std::size_t nameLength = nameBytes / sizeof(wchar_t);
        const wchar_t saved = name[nameLength];
        name[nameLength] = L'\0';
        callback(static_cast<FileSystemWatcher::ACTION>(record->Action), name, userData);
        name[nameLength] = saved;
        if (record->NextEntryOffset == 0 || record->NextEntryOffset % sizeof(DWORD) != 0)
            return;
        offset += record->NextEntryOffset;
    }
}

FileSystemWatcher::FileSystemWatcher() = default;

FileSystemWatcher::~FileSystemWatcher()
{
    stop(kInfinite);
}

bool FileSystemWatcher::watch(const wchar_t *directory, bool watchSubtree, std::uint32_t notifyFilter,
                              ChangeCallback callback, void *userData)
{
    stop(kInfinite);
    if (!directory || !callback)
        return false;
    directoryHandle.reset(::CreateFileW(directory, GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directoryHandle)
        return false;
    this->watchSubtree = watchSubtree;
    this->notifyFilter = notifyFilter;
    this->callback = callback;
    this->userData = userData;
    quitRequested = false;
    threadHandle.reset(::CreateThread(nullptr, 0, &FileSystemWatcher::watchThreadProc, this, 0, nullptr));
    if (!threadHandle)
        directoryHandle.reset();
    return threadHandle.valid();
}

void FileSystemWatcher::stop(std::uint32_t timeoutMs)
{
    if (threadHandle) {
        quitRequested = true;
        // The thread waits in a blocking read: cancel that read so that it sees the request now rather
        // than at the folder's next change. Ask again until it has ended or the time-out has passed.
        const ULONGLONG start = ::GetTickCount64();
        for (;;) {
            ::CancelSynchronousIo(threadHandle.get());
            const ULONGLONG waited = ::GetTickCount64() - start;
            const DWORD left = timeoutMs == kInfinite
                                   ? kWakeRetryMs
                                   : static_cast<DWORD>(timeoutMs > waited ? timeoutMs - waited : 0);
            const DWORD result = ::WaitForSingleObject(threadHandle.get(), std::min(left, kWakeRetryMs));
            if (result != WAIT_TIMEOUT)
                break;
            if (timeoutMs != kInfinite && ::GetTickCount64() - start >= timeoutMs) {
                ::TerminateThread(threadHandle.get(), 0);
                break;
            }
        }
        threadHandle.reset();
    }
    directoryHandle.reset();
}

DWORD WINAPI FileSystemWatcher::watchThreadProc(void *watcher)
{
    auto *self = static_cast<FileSystemWatcher *>(watcher);
    // Room for one wide character after the bytes handed to the read: a name that ends at the last
    // byte is terminated there.
    alignas(DWORD) unsigned char buffer[platform::win::kChangeBufferBytes + sizeof(wchar_t)];
    while (!self->quitRequested) {
        DWORD bytes = 0;
        if (!::ReadDirectoryChangesW(self->directoryHandle.get(), buffer, platform::win::kChangeBufferBytes,
                                     self->watchSubtree, self->notifyFilter, &bytes, nullptr, nullptr)) {
            const DWORD error = ::GetLastError();
            // A stop cancelled the read: nothing went wrong.
            if (self->quitRequested)
                break;
            // More changes than fit in the buffer: they are lost, but the watch goes on.
            if (error == ERROR_NOTIFY_ENUM_DIR)
                continue;
            self->callback(ACTION_ERROR, nullptr, self->userData);
            break;
        }
        // 0 bytes: the changes did not fit and were discarded.
        if (bytes > 0)
            platform::win::deliverChangeRecords(buffer, bytes, self->callback, self->userData);
    }
    return 0;
}
