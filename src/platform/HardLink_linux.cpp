#include "HardLink.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

HardLinkOutcome createHardLink(const NativeString &existing, const NativeString &link, NativeError &error)
{
    if (::link(existing.c_str(), link.c_str()) == 0)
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

} // namespace platform
