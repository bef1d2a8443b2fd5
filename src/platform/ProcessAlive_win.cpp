#include "ProcessAlive.h"

#include "WindowsHandles.h"

#include <windows.h>

namespace platform {

bool processIsAlive(std::int64_t pid)
{
    if (pid <= 0 || pid > 0xFFFFFFFFll)
        return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        // A process of another account that may not even be queried exists all the same.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    const win::ScopedHandle owner(process);
    DWORD exitCode = 0;
    return ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
}

} // namespace platform
