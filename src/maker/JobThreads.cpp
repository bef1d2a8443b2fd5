/*
 * Spreads numbered jobs over threads started for this call, while the calling thread runs an
 * optional callback periodically until the workers have finished.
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
    // Three jobs on 16 threads start three workers; no jobs start none, and the wait below ends at
    // once.
    const auto count = static_cast<unsigned>(std::min<std::size_t>(threadCount, jobCount));
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable finished;
    unsigned running = count;
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned worker = 0; worker < count; ++worker) {
        threads.emplace_back([&, worker] {
            // Each fetch_add claims a different job, so work must bear concurrent calls.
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
                // Unlocked so that workers can count themselves out during a slow callback.
                guard.unlock();
                whileWaiting();
                guard.lock();
            }
        }
    }
    // At zero running, threads may still be leaving their lambdas, which use the locals above.
    for (std::thread &thread : threads)
        thread.join();
}
