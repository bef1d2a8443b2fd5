#include "WorkAheadBudget.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Enough for every thread to have a piece in hand and the writer a few waiting; no more than this
// however many threads there are. The pipelines count what their pieces hold (a chunk its input, then
// what it hands on), so that the budget is memory in use, not room set aside. More per thread made no
// archive faster on eight cores, and each MiB per thread costs eight there; a base of 4 MiB was as fast
// as one of 8. The first chunks of a large file, which decide whether it is stored, may go beyond it on
// few threads: the writer waits for each.
constexpr std::uint64_t kPerThread = 3 * kMiB / 2;
constexpr std::uint64_t kBase = 4 * kMiB;
constexpr std::uint64_t kMost = 96 * kMiB;

} // namespace

void WorkAheadBudget::take(std::uint64_t size, const std::function<bool()> &mayExceed)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return used + size <= limit || mayExceed(); });
    used += size;
}

void WorkAheadBudget::give(std::uint64_t size)
{
    bool shared;
    {
        std::lock_guard<std::mutex> guard(lock);
        used -= std::min(used, size);
        // Waking every waiting thread for each small piece given back (an archive of many small files
        // gives back one per entry) costs more than the work itself. The waiters are woken once a good
        // share of the budget is free, and for every piece after that. A waiter cannot be left behind:
        // what is taken is given back as the writer goes on, and a writer that waits calls wake().
        shared = used + limit / 4 <= limit;
    }
    if (shared)
        changed.notify_all();
}

void WorkAheadBudget::add(std::uint64_t size)
{
    std::lock_guard<std::mutex> guard(lock);
    used += size;
}

void WorkAheadBudget::wake()
{
    // Taking the lock orders the change before any waiter's next look at it.
    {
        std::lock_guard<std::mutex> guard(lock);
    }
    changed.notify_all();
}

std::uint64_t WorkAheadBudget::limitFor(unsigned threadCount)
{
    return std::min(kMost, kBase + kPerThread * std::max(1u, threadCount));
}
