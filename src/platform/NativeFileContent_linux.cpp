// Reading and flushed writing of whole files on Linux; path bytes are the names' own bytes.

#include "NativeFileContent.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace platform {

namespace {

// Call it straight after the failed call, before another one can change errno.
bool fail(NativeError &error)
{
    error = nativeError(errno);
    return false;
}

} // namespace

bool readFileData(const NativeString &path, const DataSink &sink, std::uint64_t &bytes, NativeError &error)
{
    bytes = 0;
    // O_NOFOLLOW makes the open fail when the last name is a link; O_NONBLOCK keeps it from
    // hanging on a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(error);
    std::unique_ptr<char[]> buffer(new char[1 << 20]);
    bool whole = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), 1 << 20);
        if (got == 0) {
            whole = true;
            break;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(error);
            break;
        }
        // The sink gets data before the outcome is known: after a failure it has seen the first
        // bytes of the file, and bytes tells how many.
        sink(buffer.get(), static_cast<std::size_t>(got));
        bytes += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return whole;
}

bool writeNewFileFlushed(const NativeString &path, const std::string &data, NativeError &error)
{
    // O_EXCL refuses an existing name, and that return comes before the unlink below, which
    // therefore concerns only a file created here.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return fail(error);
    std::size_t done = 0;
    bool written = true;
    // write may take less than asked, so each round goes on from done.
    while (written && done < data.size()) {
        const ssize_t step = ::write(fd, data.data() + done, data.size() - done);
        if (step > 0)
            done += static_cast<std::size_t>(step);
        else if (errno != EINTR)
            written = false;
    }
    written = written && ::fdatasync(fd) == 0;
    if (!written)
        fail(error);
    // A close error is reported only when nothing failed earlier, so the first reason is kept.
    if (::close(fd) != 0 && written)
        written = fail(error);
    if (!written)
        ::unlink(path.c_str());
    return written;
}

std::string relativePathBytes(const NativeString &relative)
{
    return relative;
}

NativeString relativePathFromBytes(const std::string &bytes)
{
    return bytes;
}

} // namespace platform
