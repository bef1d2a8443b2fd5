#include "NativeError.h"

#include "WindowsHandles.h"

namespace platform {

NativeError nativeError(int code)
{
    const auto system = static_cast<DWORD>(code);
    // FormatMessageW may set the thread's last error; the caller's stays as it was.
    const DWORD saved = ::GetLastError();
    NativeError error;
    error.code = code;
    error.text = win::errorText(system);
    error.gone = system == ERROR_FILE_NOT_FOUND || system == ERROR_PATH_NOT_FOUND;
    ::SetLastError(saved);
    return error;
}

} // namespace platform
