#pragma once
// A few threads that share one list of jobs: each takes the next job no thread has taken yet until none is
// left, so that the threads stay busy however the work is spread over the jobs.

#include <chrono>
#include <cstddef>
#include <functional>

namespace jobthreads {

// Calls work(job, worker) for every job from 0 to jobCount - 1, in that order of taking, on threadCount
// threads (never more than there are jobs), and returns once every job is done. worker (below threadCount)
// names the thread, for state a thread keeps for itself. While the threads work, calls whileWaiting on the
// calling thread every period, when given. Jobs are not cut short: each one runs.
void run(std::size_t jobCount, unsigned threadCount,
         const std::function<void(std::size_t job, unsigned worker)> &work,
         const std::function<void()> &whileWaiting = {},
         std::chrono::milliseconds period = std::chrono::milliseconds(200));

// Jobs that add further jobs while they run, as a walk over a tree finds folders: jobs 0 to firstJobs - 1
// are there at the start, taken from 0 up; work(job, add) may call add(number) for each job it finds
// (numbers the caller chose and keeps the jobs under). Returns once every job added is done. The latest
// jobs added are taken first, so that few wait at once.
void runGrowing(unsigned threadCount,
                const std::function<void(std::size_t job, const std::function<void(std::size_t)> &add)> &work,
                std::size_t firstJobs = 1);

} // namespace jobthreads
