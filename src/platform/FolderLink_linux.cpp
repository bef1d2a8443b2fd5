/*
 * Makes the link in one symlink call and passes errno back on failure.
 */
#include "FolderLink.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

bool makeFolderLink(const NativeString &link, const NativeString &target, NativeError &error)
{
    // symlink succeeds even if target does not exist.
    if (::symlink(target.c_str(), link.c_str()) == 0)
        return true;
    error = nativeError(errno);
    return false;
}

} // namespace platform
