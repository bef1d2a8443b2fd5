#include "JobThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct GrowingShape
{
    const char *name;
    std::size_t jobs;
    // The jobs that job adds.
    std::function<std::vector<std::size_t>(std::size_t job)> children;
};

class RunGrowing : public testing::TestWithParam<GrowingShape>
{
};

// A wide tree (a folder of many folders) and a chain (one folder below the other, one job at a time,
// while the other threads wait for work that may still come): every job runs once, and all of them
// have ended when runGrowing returns.
TEST_P(RunGrowing, RunsEveryAddedJobOnceAndReturnsWhenAllEnded)
{
    const GrowingShape &shape = GetParam();
    std::vector<std::atomic<int>> runs(shape.jobs);
    std::vector<std::atomic<bool>> ended(shape.jobs);
    jobthreads::runGrowing(4, [&](std::size_t job, const std::function<void(std::size_t)> &add) {
        ++runs[job];
        for (const std::size_t child : shape.children(job))
            add(child);
        // Late enders: the caller must still wait for them.
        if (job % 97 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ended[job] = true;
    });
    for (std::size_t job = 0; job < shape.jobs; ++job) {
        EXPECT_EQ(runs[job].load(), 1) << shape.name << " job " << job;
        EXPECT_TRUE(ended[job].load()) << shape.name << " job " << job;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RunGrowing,
                         testing::Values(GrowingShape{"tree", 3000,
                                                      [](std::size_t job) {
                                                          std::vector<std::size_t> children;
                                                          for (std::size_t child = 3 * job + 1;
                                                               child <= 3 * job + 3 && child < 3000; ++child)
                                                              children.push_back(child);
                                                          return children;
                                                      }},
                                         GrowingShape{"chain", 300,
                                                      [](std::size_t job) {
                                                          return job + 1 < 300
                                                                     ? std::vector<std::size_t>{job + 1}
                                                                     : std::vector<std::size_t>{};
                                                      }}),
                         [](const testing::TestParamInfo<GrowingShape> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
