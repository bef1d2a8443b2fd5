/*
 * Both functions start threads, let them draw job numbers from shared state and join them before
 * returning, so the threads may refer to the function's locals and the caller's functions. With a
 * fixed number of jobs an atomic counter is enough to share them out. Jobs that add others need a
 * stack under a mutex, and a count of running jobs to tell a pause from the end.
 */
#include "JobThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void jobthreads::run(std::size_t jobCount, unsigned threadCount,
                     const std::function<void(std::size_t job, unsigned worker)> &work,
                     const std::function<void()> &whileWaiting, std::chrono::milliseconds period)
{
    // Eight threads for three jobs become three; no jobs means no threads, and the wait below ends
    // at once.
    const auto count = static_cast<unsigned>(std::min<std::size_t>(threadCount, jobCount));
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable finished;
    unsigned running = count;
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned worker = 0; worker < count; ++worker) {
        threads.emplace_back([&, worker] {
            // fetch_add returns the old value, so no two threads get the same job; each thread
            // overshoots once before it stops.
            for (std::size_t job; (job = next.fetch_add(1)) < jobCount;)
                work(job, worker);
            std::lock_guard<std::mutex> guard(lock);
            --running;
            finished.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!finished.wait_for(guard, period, [&] { return running == 0; })) {
            if (whileWaiting) {
                // Released during the callback, so that a finishing thread can lower running
                // meanwhile; the wait checks the count again before it sleeps, so no wake-up is
                // lost.
                guard.unlock();
                whileWaiting();
                guard.lock();
            }
        }
    }
    for (std::thread &thread : threads)
        thread.join();
}

void jobthreads::runGrowing(
    unsigned threadCount,
    const std::function<void(std::size_t job, const std::function<void(std::size_t)> &add)> &work,
    std::size_t firstJobs)
{
    std::mutex lock;
    std::condition_variable changed;
    // Taken from the back: job 0 first.
    std::vector<std::size_t> waiting;
    // Pushed in reverse: firstJobs 3 gives 2, 1, 0, with 0 at the back.
    for (std::size_t job = firstJobs; job > 0; --job)
        waiting.push_back(job - 1);
    unsigned busy = 0;
    const std::function<void(std::size_t)> add = [&](std::size_t job) {
        {
            std::lock_guard<std::mutex> guard(lock);
            waiting.push_back(job);
        }
        changed.notify_one();
    };
    const auto serve = [&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // Done when nothing waits and no job that runs can add more.
            changed.wait(guard, [&] { return !waiting.empty() || busy == 0; });
            if (waiting.empty())
                break;
            const std::size_t job = waiting.back();
            waiting.pop_back();
            // Raised before the lock is released: a thread that then finds the stack empty knows
            // that this job may still add some.
            ++busy;
            guard.unlock();
            work(job, add);
            guard.lock();
            --busy;
            // The threads still waiting see the end only when woken, and all of them must leave.
            if (busy == 0 && waiting.empty())
                changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (unsigned worker = 0; worker < threadCount; ++worker)
        threads.emplace_back(serve);
    for (std::thread &thread : threads)
        thread.join();
}
