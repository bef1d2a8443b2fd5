// Open folders on Linux: a directory descriptor, and every entry reached from it by its name alone.

#include "NativeFilesAt_linux.h"
#include "NativeFlush.h"
#include "NativeFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The object owns the descriptor and copying is deleted in the header, so it is closed exactly
// once here; -1 stands for none.
NativeFolder::~NativeFolder()
{
    if (fd >= 0)
        ::close(fd);
}

namespace {

// Takes over the result of an open call. That call has already run as the argument, so the old
// descriptor is closed only after the new one was sought through it: a folder may be opened from
// itself as parent. When the open failed, the old folder is closed all the same and fd becomes -1.
bool adopt(int opened, int &fd, bool &isOpen, NativeError &error)
{
    if (fd >= 0)
        ::close(fd);
    fd = opened;
    isOpen = fd >= 0;
    if (!isOpen)
        error = nativeError(errno);
    return isOpen;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

} // namespace

bool NativeFolder::open(const NativeString &path, bool followLink, NativeError &error)
{
    where = path;
    return adopt(::open(path.c_str(), kFolderFlags | (followLink ? 0 : O_NOFOLLOW)), fd, opened, error);
}

bool NativeFolder::open(const NativeFolder &parent, const NativeString &name, NativeError &error)
{
    where = parent.pathOf(name);
    // Only the name is looked up, relative to the parent's descriptor; O_NOFOLLOW makes the open
    // fail when the name is a link.
    return adopt(::openat(parent.fd, name.c_str(), kFolderFlags | O_NOFOLLOW), fd, opened, error);
}

bool NativeFolder::list(std::vector<NativeString> &names, NativeError &error) const
{
    // Reads through the descriptor, so a folder renamed since it was opened is still the one
    // listed.
    return listOpenFolder(fd, names, error);
}

bool NativeFolder::status(const NativeString &name, EntryStatus &status, NativeError &error) const
{
    return entryStatusAt(fd, name.c_str(), false, status, error);
}

bool NativeFolder::makeFolder(const NativeString &name, NativeError &error) const
{
    // An entry that already has this name, even a folder, makes this fail with EEXIST.
    if (::mkdirat(fd, name.c_str(), S_IRWXU) == 0)
        return true;
    error = nativeError(errno);
    return false;
}

CopyOutcome NativeFolder::copyFile(const NativeString &name, const NativeFolder &target, std::uint64_t &bytes,
                                   EntryStatus &written, NativeError &error, const DataSink *sink,
                                   bool durable) const
{
    // Early write-back needs both the caller's wish and the process-wide switch: durable true
    // after setEarlyWriteBack(false) passes false.
    return copyFileAt(fd, name.c_str(), target.fd, name.c_str(), bytes, written, error, sink,
                      durable && earlyWriteBack());
}

CopyOutcome NativeFolder::copyLink(const NativeString &name, const NativeFolder &target,
                                   NativeError &error) const
{
    return copySymbolicLinkAt(fd, name.c_str(), target.fd, name.c_str(), error);
}

HardLinkOutcome NativeFolder::linkInto(const NativeString &name, const NativeFolder &target,
                                       NativeError &error) const
{
    return createHardLinkAt(fd, name.c_str(), target.fd, name.c_str(), error);
}

} // namespace platform
