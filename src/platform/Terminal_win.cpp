/*
 * Asks the C runtime about the stream's descriptor, where any nonzero answer means yes.
 */
#include "Terminal.h"

#include <cstdio>
#include <io.h>

namespace platform {

bool isTerminal(StandardStream stream)
{
    return _isatty(_fileno(stream == StandardOutput ? stdout : stderr)) != 0;
}

} // namespace platform
