#include "HardLink.h"

#include "WindowsHandles.h"
#include "WindowsLongPath.h"

namespace platform {

HardLinkOutcome createHardLink(const NativeString &existing, const NativeString &link, NativeError &error)
{
    if (::CreateHardLinkW(win::longPath(link).c_str(), win::longPath(existing).c_str(), nullptr))
        return HardLinkOutcome::Linked;
    const DWORD code = ::GetLastError();
    error = nativeError(static_cast<int>(code));
    if (error.gone)
        return HardLinkOutcome::ExistingGone;
    switch (code) {
    case ERROR_NOT_SAME_DEVICE:  // another volume
    case ERROR_TOO_MANY_LINKS:   // the file has as many names as it may (1023 on NTFS)
    case ERROR_INVALID_FUNCTION: // FAT, exFAT
    case ERROR_NOT_SUPPORTED:    // some network shares
    case ERROR_ACCESS_DENIED:    // shares that refuse links; a folder that refuses writing fails the copy too
        return HardLinkOutcome::NotPossible;
    default:
        return HardLinkOutcome::Failed;
    }
}

} // namespace platform
