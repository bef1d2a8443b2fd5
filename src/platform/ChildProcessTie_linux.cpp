#include "ChildProcessTie.h"

namespace platform {

ChildProcessTie::~ChildProcessTie() = default;

bool ChildProcessTie::tie(std::int64_t)
{
    return true; // the process keeper holds the child and its descendants
}

} // namespace platform
