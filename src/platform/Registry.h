#pragma once
// Read access to a registry value. Windows reads the real registry; elsewhere a stand-in INI file
// ($VARN_REGISTRY_FILE, else /etc/Lumarik/registry.ini) holds one section per key path.

#include <string>

namespace platform {

// The value's text, or an empty text when the key or the value is absent or cannot be read.
std::wstring readRegistryString(const std::wstring &keyPath, const std::wstring &valueName);

} // namespace platform
