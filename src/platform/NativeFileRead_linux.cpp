/*
 * Reads through one reused buffer and passes on each part before the next read, so take must use
 * or copy the data during its call. A link is followed, and an empty file succeeds without calling
 * take.
 */
#include "NativeFileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kBlock = 1 << 20;

} // namespace

bool readFileBlocks(const NativeString &path, const std::function<void(const char *, std::size_t)> &take,
                    NativeError &error)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        error = nativeError(errno);
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        const ssize_t got = ::read(file, buffer.get(), kBlock);
        // A signal interrupted the read before any data came; it is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Read before close, which may change errno.
            error = nativeError(errno);
            ::close(file);
            return false;
        }
        if (got == 0)
            break;
        take(buffer.get(), static_cast<std::size_t>(got));
    }
    ::close(file);
    return true;
}

} // namespace platform
