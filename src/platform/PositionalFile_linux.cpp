/*
 * Reads a file at offsets the caller gives, through one descriptor that open sets and the
 * destructor closes. readAt changes no member and uses pread, which leaves the descriptor's
 * position alone, so threads can share an object once open has returned.
 */
#include "PositionalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

PositionalFile::~PositionalFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool PositionalFile::open(const NativeString &path, NativeError &error)
{
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    if (descriptor >= 0 && ::fstat(descriptor, &info) == 0) {
        length = static_cast<std::uint64_t>(info.st_size);
        return true;
    }
    // Taken before the close below, which could overwrite errno.
    error = nativeError(errno);
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    return false;
}

bool PositionalFile::isOpen() const
{
    return descriptor >= 0;
}

std::int64_t PositionalFile::readAt(std::uint64_t offset, void *buffer, std::size_t count,
                                    NativeError &error) const
{
    auto *into = static_cast<char *>(buffer);
    std::size_t got = 0;
    // pread may return less than asked, so the loop goes on until count is reached or a read gives
    // 0. With a 10-byte file, offset 6 and count 8, the first step gives 4, the next 0, and 4 is
    // returned.
    while (got < count) {
        const ssize_t step = ::pread(descriptor, into + got, count - got, static_cast<off_t>(offset + got));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0) {
            error = nativeError(errno);
            return -1;
        }
        if (step == 0)
            break;
        got += static_cast<std::size_t>(step);
    }
    return static_cast<std::int64_t>(got);
}

} // namespace platform
