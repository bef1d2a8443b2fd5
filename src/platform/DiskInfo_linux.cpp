/*
 * Answers questions about volumes through statvfs and sums folder trees by recursive walks. The
 * public functions first turn the wide path into file-name bytes; volume questions then climb to
 * the nearest existing folder, while size questions walk down. treeSize adds up the content of
 * readable files, also through links to files, whereas allocatedTree adds the space of every entry
 * it can stat, counting a link as itself. An entry that cannot be examined is left out of the sum
 * instead of failing it.
 */
#include "DiskInfo.h"
#include "NativeError.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray nativePath(const std::wstring &path)
{
    return QFile::encodeName(QString::fromStdWString(path));
}

// The folder may not exist yet (a backup folder about to be created): its volume is that of the
// nearest existing folder above it, as the root of a drive would be on Windows.
bool statNearestExisting(QByteArray path, struct statvfs &info)
{
    for (;;) {
        if (::statvfs(path.constData(), &info) == 0)
            return true;
        // Only a missing path is a reason to climb; another error, or a failure at the root
        // itself, ends the search.
        if (!nativeError(errno).goneOnLookup() || path == "/")
            return false;
        const int slash = path.lastIndexOf('/');
        if (slash < 0)
            return false;
        // "/srv/new" becomes "/srv", and "/srv" becomes "/": keeping one character there saves the
        // root from turning into an empty path.
        path.truncate(slash == 0 ? 1 : slash);
    }
}

// Size of a file that can be opened for reading; 0 for one that cannot.
std::uint64_t readableFileSize(const char *path)
{
    // The entry may have been replaced since it was examined: O_NONBLOCK keeps a FIFO from
    // blocking the open until a writer comes, and fstat then checks the type of what was really
    // opened.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return 0;
    struct stat info;
    std::uint64_t size = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        size = static_cast<std::uint64_t>(info.st_size);
    ::close(fd);
    return size;
}

// opendir follows a link given as the starting folder; the lstat below keeps links to folders
// deeper down from being entered.
std::uint64_t treeSize(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    std::uint64_t sum = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat info;
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            sum += treeSize(path);
        } else if (S_ISREG(info.st_mode)) {
            sum += readableFileSize(path.constData());
        } else if (S_ISLNK(info.st_mode)) {
            // A link to a file counts as the file it names; a link to a folder is never followed.
            struct stat target;
            // stat looks at the link's target, so a dangling link fails here and adds nothing.
            if (::stat(path.constData(), &target) == 0 && S_ISREG(target.st_mode))
                sum += readableFileSize(path.constData());
        }
    }
    ::closedir(dir);
    return sum;
}

std::uint64_t roundedUp(std::uint64_t bytes, std::uint64_t unit)
{
    // With a unit of 4096, 5000 bytes give 9095 / 4096 = 2 units, or 8192; a unit of 0 leaves the
    // size as it is.
    return unit ? (bytes + unit - 1) / unit * unit : bytes;
}

std::uint64_t spaceOf(const struct stat &info, std::uint64_t unit)
{
    // st_blocks counts 512-byte pieces whatever the volume's block size. A sparse file of 1 MiB
    // with 8 blocks occupies 4096 bytes but still counts as 1 MiB, the larger figure.
    const std::uint64_t occupied = static_cast<std::uint64_t>(info.st_blocks) * 512u;
    return std::max(occupied, roundedUp(static_cast<std::uint64_t>(info.st_size), unit));
}

std::uint64_t allocatedTree(const QByteArray &path, std::uint64_t unit)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return 0;
    // Taken before the listing, so a folder that cannot be opened still counts with its own space.
    std::uint64_t sum = spaceOf(info, unit);
    if (!S_ISDIR(info.st_mode))
        return sum;
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return sum;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            sum += allocatedTree(path + '/' + name, unit);
    }
    ::closedir(dir);
    return sum;
}

} // namespace

std::uint64_t allocatedSize(const std::wstring &path, std::uint64_t unit)
{
    QByteArray native = nativePath(path);
    // With a trailing slash lstat would follow a link to a folder, and the whole target would be
    // counted; "/" alone stays.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    if (native.isEmpty())
        return 0;
    return allocatedTree(native, unit);
}

std::uint64_t allocationUnit(const std::wstring &path)
{
    struct statvfs info;
    if (path.empty() || !statNearestExisting(nativePath(path), info))
        return 0;
    return static_cast<std::uint64_t>(info.f_frsize);
}

bool freeDiskBytes(const std::wstring &path, std::uint64_t &bytes)
{
    struct statvfs info;
    if (path.empty() || !statNearestExisting(nativePath(path), info))
        return false;
    // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize, not
    // f_bsize.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

bool isReadOnlyVolume(const std::wstring &path)
{
    struct statvfs info;
    return !path.empty() && statNearestExisting(nativePath(path), info) && (info.f_flag & ST_RDONLY) != 0;
}

std::uint64_t directorySize(const std::wstring &folder)
{
    QByteArray path = nativePath(folder);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return treeSize(path);
}

} // namespace platform
