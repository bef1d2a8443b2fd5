/*
 * Counts the CPUs in the calling thread's affinity mask, else the hardware's, else 1.
 */
#include "Processors.h"

#include <sched.h>
#include <thread>

namespace platform {

unsigned usableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    // The affinity call also fails when the kernel's CPU mask is larger than cpu_set_t.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

} // namespace platform
