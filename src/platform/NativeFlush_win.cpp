// The durable calls on Windows: FlushFileBuffers and a rename written through. Folders, the file system
// and the cache need no call of their own here (see NativeFlush.h).

#include "NativeFlush.h"

#include "WindowsHandles.h"
#include "WindowsLongPath.h"

namespace platform {

namespace {

using win::ScopedHandle;

ScopedHandle openForFlush(const NativeString &path)
{
    return ScopedHandle(::CreateFileW(win::longPath(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool flushOpened(const ScopedHandle &file, NativeError &error)
{
    if (file && ::FlushFileBuffers(file.get()))
        return true;
    error = nativeError(static_cast<int>(::GetLastError()));
    return false;
}

bool flushFileNow(const NativeString &path, NativeError &error)
{
    ScopedHandle file = openForFlush(path);
    if (file || ::GetLastError() != ERROR_ACCESS_DENIED)
        return flushOpened(file, error);
    // FlushFileBuffers needs write access, which a read-only file refuses. The file is a new copy of
    // ours that no other name shares yet: its attribute is cleared for the call and put back after it.
    const DWORD attributes = ::GetFileAttributesW(win::longPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !::SetFileAttributesW(win::longPath(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        error = nativeError(ERROR_ACCESS_DENIED);
        return false;
    }
    file = openForFlush(path);
    bool flushed = flushOpened(file, error);
    file.reset();
    if (!::SetFileAttributesW(win::longPath(path).c_str(), attributes) && flushed) {
        error = nativeError(static_cast<int>(::GetLastError()));
        flushed = false;
    }
    return flushed;
}

} // namespace

bool flushFile(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::FlushFile, path, [&](NativeError &failure) { return flushFileNow(path, failure); },
        error);
}

bool flushFolder(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::FlushFolder, path, [](NativeError &) { return true; }, error);
}

bool flushFileSystem(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::FlushFileSystem, path, [](NativeError &) { return true; }, error);
}

bool dropCachedPages(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::DropCachedPages, path, [](NativeError &) { return true; }, error);
}

bool renameDurably(const NativeString &source, const NativeString &target, NativeError &error)
{
    return throughWrapper(
        DurableCall::Rename, source,
        [&](NativeError &failure) {
            if (::MoveFileExW(win::longPath(source).c_str(), win::longPath(target).c_str(),
                              MOVEFILE_WRITE_THROUGH))
                return true;
            failure = nativeError(static_cast<int>(::GetLastError()));
            return false;
        },
        error);
}

} // namespace platform
