// The durable calls on Linux: fdatasync, fsync of a folder, syncfs and posix_fadvise.

#include "NativeFlush.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Opens path read-only (a flush needs no more on Linux), runs use on the descriptor and closes it.
// use returns 0 or an errno value.
template <typename Use> bool withDescriptor(const NativeString &path, int flags, Use use, NativeError &error)
{
    // Followed when it is a link: a backup folder configured as a link is flushed where it lies.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0) {
        error = nativeError(errno);
        return false;
    }
    int code = use(fd);
    // A write-back error may first show when the descriptor closes.
    if (::close(fd) != 0 && code == 0 && errno != EINTR)
        code = errno;
    if (code != 0)
        error = nativeError(code);
    return code == 0;
}

int resultOf(int returned)
{
    return returned == 0 ? 0 : errno;
}

NativeString folderOf(const NativeString &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == NativeString::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool flushFile(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::FlushFile, path,
        [&](NativeError &failure) {
            return withDescriptor(
                path, 0, [](int fd) { return resultOf(::fdatasync(fd)); }, failure);
        },
        error);
}

bool flushFolder(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::FlushFolder, path,
        [&](NativeError &failure) {
            return withDescriptor(
                path, O_DIRECTORY, [](int fd) { return resultOf(::fsync(fd)); }, failure);
        },
        error);
}

bool flushFileSystem(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::FlushFileSystem, path,
        [&](NativeError &failure) {
            // Since Linux 5.8 syncfs also reports a write-back error of the file system that no caller
            // has seen yet, including one from before the descriptor was opened.
            return withDescriptor(
                path, 0, [](int fd) { return resultOf(::syncfs(fd)); }, failure);
        },
        error);
}

bool dropCachedPages(const NativeString &path, NativeError &error)
{
    return throughWrapper(
        DurableCall::DropCachedPages, path,
        [&](NativeError &failure) {
            // posix_fadvise returns its error instead of setting errno.
            return withDescriptor(
                path, 0, [](int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }, failure);
        },
        error);
}

bool renameDurably(const NativeString &source, const NativeString &target, NativeError &error)
{
    if (!throughWrapper(
            DurableCall::Rename, source,
            [&](NativeError &failure) { return renameEntry(source, target, failure); }, error))
        return false;
    if (flushFolder(folderOf(target), error))
        return true;
    // Not durable, so not done: the entry goes back under its old name, where the caller's clean-up of a
    // failure finds it.
    NativeError ignored;
    renameEntry(target, source, ignored);
    return false;
}

} // namespace platform
