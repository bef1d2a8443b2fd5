/*
 * Counts the set bits of the process affinity mask, with the hardware count and then 1 as
 * fallbacks.
 */
#include "Processors.h"

#include <thread>

#include <windows.h>

namespace platform {

unsigned usableProcessors()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit: 1011, 1010, 1000, 0 in binary counts 3.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

} // namespace platform
