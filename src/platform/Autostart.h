#pragma once
// Start of the program at the user's logon.

#include <string>

namespace platform {

// Registers appFilePath to start at logon under appName, only when no such entry exists (or it is
// empty). A present entry is never changed or removed. Windows: the per-user Run key, value appName
// holding the quoted path with backslashes. Elsewhere: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<appName>.desktop (default ~/.config/autostart).
// True when an entry is in place afterwards.
bool registerAutoStart(const std::wstring &appName, const std::wstring &appFilePath);

} // namespace platform
