#pragma once
// Ties a child process to this program's life, so that a program the backup drives (pg_basebackup)
// never outlives it, however it ends. Windows: a job object that kills its processes when its last
// handle closes, which the system does when this program ends. Linux: the runner asks the kernel for
// that in the child itself (PR_SET_PDEATHSIG); tying there does nothing.

#include <cstdint>

namespace platform {

class ChildProcessTie
{
public:
    ChildProcessTie() = default;
    ~ChildProcessTie(); // a child still running then is killed (Windows)
    ChildProcessTie(const ChildProcessTie &) = delete;
    ChildProcessTie &operator=(const ChildProcessTie &) = delete;

    // Ties the process with this id; false when it could not be (it runs on untied).
    bool tie(std::int64_t pid);

private:
    void *job = nullptr;
};

} // namespace platform
