/*
 * Reads a file at offsets the caller gives, through one handle that open sets and the destructor
 * closes. readAt keeps its progress in local variables and sends the offset with each ReadFile, so
 * threads can share an object once open has returned.
 */
#include "PositionalFile.h"

#include "WindowsHandles.h"
#include "WindowsLongPath.h"

#include <algorithm>

namespace platform {

PositionalFile::~PositionalFile()
{
    if (handle)
        ::CloseHandle(handle);
}

bool PositionalFile::open(const NativeString &path, NativeError &error)
{
    HANDLE file = ::CreateFileW(win::longPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    if (file != INVALID_HANDLE_VALUE && ::GetFileSizeEx(file, &size)) {
        // Stored only once the size is known too, so INVALID_HANDLE_VALUE never gets into the
        // member and nullptr alone means not open.
        handle = file;
        length = static_cast<std::uint64_t>(size.QuadPart);
        return true;
    }
    error = nativeError(static_cast<int>(::GetLastError()));
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    return false;
}

bool PositionalFile::isOpen() const
{
    return handle != nullptr;
}

std::int64_t PositionalFile::readAt(std::uint64_t offset, void *buffer, std::size_t count,
                                    NativeError &error) const
{
    auto *into = static_cast<char *>(buffer);
    std::size_t got = 0;
    while (got < count) {
        // The offset goes with each call, so the handle's own position is of no concern to anyone.
        OVERLAPPED at{};
        const std::uint64_t from = offset + got;
        // The 64-bit offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
        // 1.
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        // ReadFile counts in a 32-bit DWORD, so a step is capped at 1 GiB; a request for 2.5 GiB
        // goes out as 1, 1 and 0.5 GiB.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
        DWORD step = 0;
        if (!::ReadFile(static_cast<HANDLE>(handle), into + got, wanted, &step, &at)) {
            const DWORD code = ::GetLastError();
            // With an OVERLAPPED offset at or past the end, ReadFile fails with this code. That is
            // the normal end, and what was read so far is returned.
            if (code == ERROR_HANDLE_EOF)
                break;
            error = nativeError(static_cast<int>(code));
            return -1;
        }
        if (step == 0)
            break;
        got += step;
    }
    return static_cast<std::int64_t>(got);
}

} // namespace platform
