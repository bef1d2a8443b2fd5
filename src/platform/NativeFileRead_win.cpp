/*
 * Fills one buffer again and again and hands over each part before the next read overwrites it, so
 * take must not keep the pointer. The handle closes itself on every return.
 */
#include "NativeFileRead.h"

#include "WindowsHandles.h"

#include <memory>

namespace platform {

namespace {

constexpr DWORD kBlock = 1 << 20;

} // namespace

bool readFileBlocks(const NativeString &path, const std::function<void(const char *, std::size_t)> &take,
                    NativeError &error)
{
    // Sharing all three kinds of access lets the open succeed beside programs that write or delete
    // the file.
    const win::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = nativeError(static_cast<int>(::GetLastError()));
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.get(), kBlock, &got, nullptr)) {
            // The reason is fetched before the return closes the handle.
            error = nativeError(static_cast<int>(::GetLastError()));
            return false;
        }
        if (got == 0)
            return true;
        take(buffer.get(), got);
    }
}

} // namespace platform
