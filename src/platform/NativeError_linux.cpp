/*
 * Turns an errno value into text and flags, restoring errno afterwards because strerror may change
 * it.
 */
#include "NativeError.h"

#include <cerrno>
#include <cstring>

namespace platform {

NativeError nativeError(int code)
{
    const int saved = errno;
    NativeError error;
    error.code = code;
    error.text = std::strerror(code);
    error.gone = code == ENOENT;
    error.notAFolder = code == ENOTDIR;
    errno = saved;
    return error;
}

} // namespace platform
