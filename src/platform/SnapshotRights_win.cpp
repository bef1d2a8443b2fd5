#include "Snapshot.h"
#include "WindowsHandles.h"

#include <vector>

namespace platform {

bool systemOffersSnapshots()
{
    return true;
}

// The backup privilege is in the token of an elevated administrator and of a backup operator, the
// callers the snapshot service accepts; an administrator's token without elevation lacks it.
bool holdsSnapshotRights()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const win::ScopedHandle owner(token);
    LUID backup = {};
    if (!::LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &backup))
        return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size))
        return false;
    const auto *privileges = reinterpret_cast<const TOKEN_PRIVILEGES *>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID &held = privileges->Privileges[i].Luid;
        if (held.LowPart == backup.LowPart && held.HighPart == backup.HighPart)
            return true;
    }
    return false;
}

} // namespace platform
