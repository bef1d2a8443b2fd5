// The processors a process may use, as the archive writer counts its threads: a process held to fewer
// cores (taskset) counts only those.

#include "Processors.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

namespace {

TEST(Processors, CountsOnlyTheCoresTheAffinityAllows)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(platform::usableProcessors(), static_cast<unsigned>(CPU_COUNT(&before)));
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "one core: no fewer to hold the process to";

    // Held to the first core it may use; the test's own thread is what sched_getaffinity(0) reads.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned held = platform::usableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(held, 1u);
}

} // namespace
