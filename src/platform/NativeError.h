#pragma once
// A failed system call's reason, read once per system: its text, and whether it says that the path given
// names nothing. Every caller asks this translation instead of comparing the system's codes itself.

#include <string>

namespace platform {

// The system's reason for a failure, UTF-8 ("No space left on device").
struct NativeError
{
    int code = 0;
    std::string text;
    // No entry of that name, or no folder on the way to it (ENOENT; ERROR_FILE_NOT_FOUND,
    // ERROR_PATH_NOT_FOUND).
    bool gone = false;
    // A name used as a folder is something else (ENOTDIR, Linux only): a file on the way to the path, or,
    // for a call that needs the path itself to be a folder, the path. To a lookup it names nothing.
    bool notAFolder = false;

    // True when a call that only looks the path up (stat, statvfs) found nothing there.
    bool goneOnLookup() const { return gone || notAFolder; }
};

// The error for a system error code: errno on Linux, GetLastError() on Windows. Leaves errno as it is.
NativeError nativeError(int code);

} // namespace platform
