#pragma once
// Lets one copy of the program run per machine. Each system has its own body: on Windows named kernel
// objects (a semaphore guarding a 1-byte section, both machine-wide), on Linux an flock()ed file at a
// fixed per-machine path. Either is released by the system when the copy that holds it ends.

#include <QString>

#include <memory>

class SingleInstanceGuard
{
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // True when this process is now the one copy. False when another copy holds the guard, or when the
    // guard could not be set up; errorText() then says why. On Windows the objects are machine-wide
    // ("Global\"); an account that may not create those gets its session's own, and errorText() says so.
    bool acquire();
    QString errorText() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
