/*
 * Tells whether standard output or error is a terminal; an isatty failure reads as false.
 */
#include "Terminal.h"

#include <unistd.h>

namespace platform {

bool isTerminal(StandardStream stream)
{
    return ::isatty(stream == StandardOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

} // namespace platform
