#include "ChildProcessTie.h"

namespace platform {

ChildProcessTie::~ChildProcessTie() = default;

bool ChildProcessTie::tie(std::int64_t)
{
    return true; // PR_SET_PDEATHSIG, set in the child before exec
}

} // namespace platform
