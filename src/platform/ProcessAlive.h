#pragma once
// Whether a process runs: the check behind "the PostgreSQL cluster whose postmaster.pid names it runs".

#include <cstdint>

namespace platform {

// True when a process with this id exists now. Linux: kill(pid, 0) (a process of another user counts).
// Windows: OpenProcess and its exit code still STILL_ACTIVE.
bool processIsAlive(std::int64_t pid);

} // namespace platform
