#pragma once
// Registry helpers shared by the Windows bodies of the registry read and of the autostart entry.

#include "WindowsHandles.h"

#include <string>

namespace platform::win {

// Reads a REG_SZ or REG_EXPAND_SZ value (not expanded) of root\subKey into text.
// ERROR_SUCCESS, or the registry's error: ERROR_FILE_NOT_FOUND when the key or the value is absent,
// ERROR_UNSUPPORTED_TYPE when the value holds something other than text.
LSTATUS readRegistryText(HKEY root, const std::wstring &subKey, const std::wstring &valueName,
                         std::wstring &text);

} // namespace platform::win
