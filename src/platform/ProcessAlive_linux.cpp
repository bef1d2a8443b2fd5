#include "ProcessAlive.h"

#include <cerrno>
#include <csignal>

namespace platform {

bool processIsAlive(std::int64_t pid)
{
    if (pid <= 0)
        return false;
    // EPERM: it exists but belongs to another user (a cluster runs as its own user).
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace platform
