// The ReadDirectoryChangesW body of the watcher: the thread that reads the folder's change records and
// hands them on, and the stop that cancels its blocking read.

#include "ChangeRecords.h"
#include "FileSystemWatcher.h"
#include "NativeError.h"
#include "SavedFileChanges.h"
#include "WindowsLongPath.h"
#include "WindowsUtf8.h"

#include <algorithm>

namespace {

// How long stop waits for the woken thread before it wakes it once more: a wake that came just before
// the thread entered its read is missed by that read.
constexpr DWORD kWakeRetryMs = 20;

// Where the watcher thread is. Its blocking read is cancelled only while it is in kReading, never the
// file work of a callback; kCancelling holds the thread back from its callbacks while stop cancels.
// kEnded: the thread has left its loop and is returning. No lock is involved, so a thread ended by
// force leaves nothing locked behind.
enum ReadPhase : int
{
    kIdle,
    kReading,
    kCancelling,
    kEnded
};

// After a read returns: waits out a cancel in progress, then leaves kReading.
void leaveRead(std::atomic<int> &phase)
{
    int reading = kReading;
    while (!phase.compare_exchange_weak(reading, kIdle)) {
        reading = kReading;
        ::SwitchToThread();
    }
}

// Cancels the thread's blocking read until the thread has ended, or until timeoutMs has passed.
// True when the thread has ended. A thread that is already returning is never ended by force: that
// would cut into the system's own work of ending a thread.
bool wakeAndWait(HANDLE thread, std::atomic<int> &phase, std::uint32_t timeoutMs)
{
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        const ULONGLONG waited = ::GetTickCount64() - start;
        if (timeoutMs != FileSystemWatcher::kInfinite && waited >= timeoutMs)
            return ::WaitForSingleObject(thread, phase == kEnded ? INFINITE : 0) == WAIT_OBJECT_0;
        int reading = kReading;
        if (phase.compare_exchange_strong(reading, kCancelling)) {
            ::CancelSynchronousIo(thread);
            phase = kReading;
        }
        const DWORD slice = timeoutMs == FileSystemWatcher::kInfinite
                                ? kWakeRetryMs
                                : static_cast<DWORD>(std::min<ULONGLONG>(kWakeRetryMs, timeoutMs - waited));
        if (::WaitForSingleObject(thread, slice) == WAIT_OBJECT_0)
            return true;
    }
}

} // namespace

bool FileSystemWatcher::start(const wchar_t *directory)
{
    directoryHandle.reset(::CreateFileW(platform::win::longPath(directory).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directoryHandle) {
        const int error = static_cast<int>(::GetLastError());
        return failed("cannot watch " + platform::win::utf8Of(directory, platform::win::appendUtf8) + ": " +
                      platform::nativeError(error).text);
    }
    directoryPath = directory;
    readPhase = kIdle;
    threadHandle.reset(::CreateThread(nullptr, 0, &FileSystemWatcher::watchThreadProc, this, 0, nullptr));
    if (!threadHandle) {
        failed("cannot start the watching thread: " +
               platform::nativeError(static_cast<int>(::GetLastError())).text);
        directoryHandle.reset();
    }
    return threadHandle.valid();
}

void FileSystemWatcher::stop(std::uint32_t timeoutMs)
{
    if (threadHandle) {
        quitRequested = true;
        if (!wakeAndWait(threadHandle.get(), readPhase, timeoutMs))
            ::TerminateThread(threadHandle.get(), 0);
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
    platform::SavedFileChanges changes(self->directoryPath, self->notifyFilter, self->callback,
                                       self->userData);
    const DWORD filter = platform::win::readFilter(self->notifyFilter);
    for (;;) {
        // Announce the read before looking at the request: a stop either is seen here or sees the read.
        self->readPhase = kReading;
        if (self->quitRequested)
            break;
        DWORD bytes = 0;
        const BOOL read =
            ::ReadDirectoryChangesW(self->directoryHandle.get(), buffer, platform::win::kChangeBufferBytes,
                                    self->watchSubtree, filter, &bytes, nullptr, nullptr);
        const DWORD error = read ? ERROR_SUCCESS : ::GetLastError();
        leaveRead(self->readPhase);
        if (!read) {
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
            platform::win::deliverChangeRecords(buffer, bytes, &platform::SavedFileChanges::onRecord,
                                                &changes);
    }
    self->readPhase = kEnded;
    return 0;
}
