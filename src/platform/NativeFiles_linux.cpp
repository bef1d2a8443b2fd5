// The native file calls on Linux: POSIX calls on byte paths, and how one entry is removed.

#include "NativeFileContent.h"
#include "NativeFiles.h"
#include "NativeFilesAt_linux.h"
#include "NativeTreeRemoval.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool fail(NativeError &error)
{
    error = nativeError(errno);
    return false;
}

// For a removal: true when the path is gone (nothing left to remove), else the failure.
bool goneOrFail(NativeError &error)
{
    const NativeError failed = nativeError(errno);
    if (failed.gone)
        return true;
    error = failed;
    return false;
}

CopyOutcome failCopy(NativeError &error)
{
    fail(error);
    return CopyOutcome::Failed;
}

// For the source of a copy that could not be opened or read.
CopyOutcome sourceGoneOrFail(NativeError &error)
{
    const NativeError failed = nativeError(errno);
    if (failed.gone)
        return CopyOutcome::SourceGone;
    error = failed;
    return CopyOutcome::Failed;
}

// Closes a descriptor it owns; keeps errno as the failed call left it.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }
    // Closes now and reports the result: a write-back error may first show here.
    bool close()
    {
        const int owned = fd;
        fd = -1;
        return ::close(owned) == 0;
    }

private:
    int fd;
};

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

std::int64_t nanoseconds(const struct timespec &time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

struct timespec timespecOf(std::int64_t ns)
{
    struct timespec time;
    time.tv_sec = static_cast<time_t>(ns / 1000000000);
    time.tv_nsec = static_cast<long>(ns % 1000000000);
    if (time.tv_nsec < 0) {
        time.tv_nsec += 1000000000;
        time.tv_sec -= 1;
    }
    return time;
}

void describe(const struct stat &info, EntryStatus &status)
{
    if (S_ISREG(info.st_mode))
        status.type = EntryType::File;
    else if (S_ISDIR(info.st_mode))
        status.type = EntryType::Folder;
    else if (S_ISLNK(info.st_mode))
        status.type = EntryType::Link;
    else
        status.type = EntryType::Other;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.modifiedNs = nanoseconds(info.st_mtim);
    status.attributes = info.st_mode & 07777;
}

// A plain read and write loop; every block read also goes to sink when there is one.
bool copyThrough(int from, int to, std::uint64_t &bytes, const DataSink *sink)
{
    // Small enough to stay in the processor's cache between the read, the sink and the write; one per
    // thread, kept for every file it copies.
    constexpr std::size_t kBlock = 256 << 10;
    thread_local const std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        const ssize_t got = ::read(from, buffer.get(), kBlock);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (sink)
            (*sink)(buffer.get(), static_cast<std::size_t>(got));
        for (ssize_t written = 0; written < got;) {
            const ssize_t step = ::write(to, buffer.get() + written, static_cast<size_t>(got - written));
            if (step < 0 && errno != EINTR)
                return false;
            if (step > 0)
                written += step;
        }
        bytes += static_cast<std::uint64_t>(got);
    }
}

// Kernel-side copy where the file system offers it, else a plain read and write loop.
bool copyContent(int from, int to, std::uint64_t &bytes)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0) {
            bytes += static_cast<std::uint64_t>(copied);
            continue;
        }
        if (errno == EINTR)
            continue;
        // Only "cannot do it this way" falls back; a full disk or a read error is the copy's failure.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        if (bytes != 0)
            return false;
        break;
    }
    return copyThrough(from, to, bytes, nullptr);
}

} // namespace

// A folder of ours that denies its owner access is opened up first.
bool removeEntry(const NativeString &path, NativeError &error)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return goneOrFail(error);
    if (!S_ISDIR(info.st_mode))
        return ::unlink(path.c_str()) == 0 || goneOrFail(error);
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    return removeBelow(path, error) && (::rmdir(path.c_str()) == 0 || goneOrFail(error));
}

NativeString nativePath(const std::wstring &path)
{
    return QFile::encodeName(QString::fromStdWString(path)).toStdString();
}

NativeString joinPath(const NativeString &folder, const NativeString &name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

std::string displayPath(const NativeString &path)
{
    std::string shown;
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t length = utf8SequenceLength(path, i);
        if (length > 0) {
            shown.append(path, i, length);
            i += length;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(path[i]));
            shown += escaped;
            ++i;
        }
    }
    return shown;
}

bool isTextName(const NativeString &name)
{
    // Every byte that is not part of valid UTF-8 is shown as four characters instead.
    return displayPath(name) == name;
}

bool entryStatusAt(int folder, const char *name, bool followLink, EntryStatus &status, NativeError &error)
{
    struct stat info;
    if (::fstatat(folder, name, &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        const NativeError failed = nativeError(errno);
        if (failed.goneOnLookup()) {
            status = EntryStatus{};
            return true;
        }
        error = failed;
        return false;
    }
    describe(info, status);
    return true;
}

bool entryStatus(const NativeString &path, bool followLink, EntryStatus &status, NativeError &error)
{
    return entryStatusAt(AT_FDCWD, path.c_str(), followLink, status, error);
}

namespace {

bool readNames(DIR *dir, std::vector<NativeString> &names, NativeError &error)
{
    names.clear();
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            return errno == 0 || fail(error);
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
}

} // namespace

bool listFolder(const NativeString &folder, std::vector<NativeString> &names, NativeError &error)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    return dir ? readNames(dir.get(), names, error) : fail(error);
}

bool listOpenFolder(int folder, std::vector<NativeString> &names, NativeError &error)
{
    // The listing gets a descriptor of its own, which closedir closes; the caller's stays open.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return fail(error);
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
        Descriptor closed(own);
        return fail(error);
    }
    ::rewinddir(dir.get());
    return readNames(dir.get(), names, error);
}

bool makeFolder(const NativeString &path, NativeError &error)
{
    return ::mkdir(path.c_str(), S_IRWXU) == 0 || fail(error);
}

bool applyFolderStatus(const NativeString &path, const EntryStatus &source, NativeError &error)
{
    return applyFileStatus(path, source, error);
}

bool applyFileStatus(const NativeString &path, const EntryStatus &status, NativeError &error)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, timespecOf(status.modifiedNs)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error);
    return ::chmod(path.c_str(), status.attributes) == 0 || fail(error);
}

CopyOutcome copyFileAt(int fromFolder, const char *from, int toFolder, const char *to, std::uint64_t &bytes,
                       EntryStatus &written, NativeError &error, const DataSink *sink, bool startWriteBack)
{
    bytes = 0;
    Descriptor source(::openat(fromFolder, from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (source.get() < 0)
        return sourceGoneOrFail(error);
    struct stat info;
    if (::fstat(source.get(), &info) != 0)
        return failCopy(error);
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        error = {EINVAL, "not a regular file"};
        return CopyOutcome::Failed;
    }
    Descriptor target(
        ::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (target.get() < 0)
        return failCopy(error);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    // A sink sees the data in user space: the kernel-side copy would hide it.
    const bool copied = (sink ? copyThrough(source.get(), target.get(), bytes, sink)
                              : copyContent(source.get(), target.get(), bytes)) &&
                        ::fchmod(target.get(), info.st_mode & 07777) == 0 &&
                        ::futimens(target.get(), times) == 0;
    // Only a start: the flush that makes the backup durable still comes, but finds the data on its way.
    if (copied && startWriteBack)
        ::sync_file_range(target.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // The copy as the target's file system keeps it (its times may be coarser than the source's).
    struct stat copy;
    if (!copied || ::fstat(target.get(), &copy) != 0 || !target.close()) {
        fail(error);
        ::unlinkat(toFolder, to, 0);
        return CopyOutcome::Failed;
    }
    describe(copy, written);
    return CopyOutcome::Copied;
}

CopyOutcome copyFileData(const NativeString &source, const NativeString &target, std::uint64_t &bytes,
                         NativeError &error, const DataSink *sink, bool)
{
    EntryStatus written;
    return copyFileAt(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), bytes, written, error, sink, false);
}

CopyOutcome copySymbolicLinkAt(int fromFolder, const char *from, int toFolder, const char *to,
                               NativeError &error)
{
    std::string pointsTo(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(fromFolder, from, pointsTo.data(), pointsTo.size());
        if (length < 0)
            return sourceGoneOrFail(error);
        if (static_cast<std::size_t>(length) < pointsTo.size()) {
            pointsTo.resize(static_cast<std::size_t>(length));
            break;
        }
        pointsTo.resize(pointsTo.size() * 2);
    }
    if (::symlinkat(pointsTo.c_str(), toFolder, to) != 0)
        return failCopy(error);
    struct stat info;
    if (::fstatat(fromFolder, from, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        ::utimensat(toFolder, to, times, AT_SYMLINK_NOFOLLOW);
    }
    return CopyOutcome::Copied;
}

CopyOutcome copySymbolicLink(const NativeString &source, const NativeString &target, NativeError &error)
{
    return copySymbolicLinkAt(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), error);
}

bool removeFileName(const NativeString &path, NativeError &error)
{
    // Removing a name needs write access to its folder only; the file's own permissions stay as they are.
    return ::unlink(path.c_str()) == 0 || fail(error);
}

bool isOwnedByCurrentUser(const NativeString &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

bool renameEntry(const NativeString &source, const NativeString &target, NativeError &error)
{
    // renameat2 with RENAME_NOREPLACE is not offered by every file system; a link-and-unlink would not
    // work for folders. The caller names targets that do not exist; check once more right before.
    struct stat info;
    if (::lstat(target.c_str(), &info) == 0) {
        errno = EEXIST;
        return fail(error);
    }
    return ::rename(source.c_str(), target.c_str()) == 0 || fail(error);
}

} // namespace platform
