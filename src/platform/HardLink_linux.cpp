#include "HardLink.h"
#include "NativeFilesAt_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

HardLinkOutcome createHardLinkAt(int fromFolder, const char *existing, int toFolder, const char *link,
                                 NativeError &error)
{
    if (::linkat(fromFolder, existing, toFolder, link, 0) == 0)
        return HardLinkOutcome::Linked;
    error = nativeError(errno);
    if (error.gone)
        return HardLinkOutcome::ExistingGone;
    switch (error.code) {
    case EXDEV:      // another file system
    case EMLINK:     // the file has as many names as it may
    case EPERM:      // a file system without hard links, or links protected for this user
    case EOPNOTSUPP: // some network and FUSE file systems
    case ENOSYS:
        return HardLinkOutcome::NotPossible;
    default:
        return HardLinkOutcome::Failed;
    }
}

HardLinkOutcome createHardLink(const NativeString &existing, const NativeString &link, NativeError &error)
{
    return createHardLinkAt(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), error);
}

} // namespace platform
