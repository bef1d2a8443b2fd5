#pragma once
// Ties a child process to this program's life, so that a program the backup drives (pg_basebackup)
// never outlives it, however it ends. Windows: a job object that kills its processes when its last
// handle closes, which the system does when this program ends; a process started by a process in the job
// is in the job too, so the child's own children go with it. Linux: tying does nothing; the child runs
// under varn-process-keeper, which ends it and its descendants (VarnChildProcess in the shared layer).

#include <cstdint>

namespace platform {

class ChildProcessTie
{
public:
    ChildProcessTie() = default;
    ~ChildProcessTie(); // a child still running then is killed, and what it started (Windows)
    ChildProcessTie(const ChildProcessTie &) = delete;
    ChildProcessTie &operator=(const ChildProcessTie &) = delete;

    // Ties the process with this id; false when it could not be (it runs on untied).
    bool tie(std::int64_t pid);

private:
    void *job = nullptr;
};

} // namespace platform
