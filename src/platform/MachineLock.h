#pragma once
// A lock that one process of the whole machine holds at a time, released by the system when its holder
// ends, so a killed holder leaves nothing that blocks the next one. Linux: flock() on a file at a fixed
// per-machine path (/run/lock, or beside VARN_LOCK_FILE when that names the program's lock file); Windows:
// a machine-wide named section. Taken on one thread and released on another where need be.

#include <memory>
#include <string>

namespace platform {

class MachineLock
{
public:
    enum Result
    {
        Taken,
        HeldElsewhere, // another process holds it
        Failed,        // it cannot be set up; errorText() says why
    };

    // role: empty for the program's single-instance lock, otherwise the name of another lock ("attempt").
    explicit MachineLock(std::string role);
    ~MachineLock(); // releases it when held
    MachineLock(const MachineLock &) = delete;
    MachineLock &operator=(const MachineLock &) = delete;

    // Never waits.
    Result tryLock();
    void unlock();
    bool isLocked() const;
    // Why the last tryLock() failed, UTF-8.
    std::string errorText() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Where the lock of role lives: a file path on Linux, a kernel object's name on Windows.
std::string machineLockName(const std::string &role);

} // namespace platform
