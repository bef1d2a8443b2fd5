#pragma once
// How many processors this process may run on: the machine's, less those its affinity leaves out (a
// process started under `taskset` or a job object limited to two cores works as on a two-core machine).

namespace platform {

// At least 1.
unsigned usableProcessors();

} // namespace platform
