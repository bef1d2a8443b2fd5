#pragma once
// Whether a standard stream of this process goes to a terminal (progress bars are drawn only there).

namespace platform {

enum StandardStream
{
    StandardOutput = 1,
    StandardError = 2
};

bool isTerminal(StandardStream stream);

} // namespace platform
