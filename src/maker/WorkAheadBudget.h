#pragma once
// The memory that the archive writer's pipelines may fill ahead of the writer, one sum for all of them:
// a pipeline takes bytes before it fills a buffer and gives them back once the writer has used it.
// The piece the writer is waiting for may always be taken, so that one pipeline working far ahead can
// never keep the other from handing over what the writer needs next.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class WorkAheadBudget
{
public:
    explicit WorkAheadBudget(std::uint64_t limit) : limit(limit) {}
    WorkAheadBudget(const WorkAheadBudget &) = delete;
    WorkAheadBudget &operator=(const WorkAheadBudget &) = delete;

    // Waits until size bytes fit, or until mayExceed() says the bytes are needed now (the writer waits
    // for them, or the pipeline stops); either way the bytes count from now on. mayExceed runs under
    // this object's lock: it reads only what its owner changes before calling wake().
    void take(std::uint64_t size, const std::function<bool()> &mayExceed);
    // Gives bytes back; the waiters are woken once a quarter of the limit is free.
    void give(std::uint64_t size);
    // Counts bytes without waiting: output made from input that was counted already, which may go
    // beyond the limit for as long as the input is held too.
    void add(std::uint64_t size);
    // What mayExceed reads has changed.
    void wake();

    // The limit for pipelines working ahead on threadCount threads each.
    static std::uint64_t limitFor(unsigned threadCount);

private:
    std::mutex lock;
    std::condition_variable changed;
    const std::uint64_t limit;
    std::uint64_t used = 0;
};
