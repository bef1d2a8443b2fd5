#include "Autostart.h"
#include "WindowsRegistry.h"

#include <algorithm>

namespace {

const wchar_t kRunSubKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

} // namespace

bool platform::registerAutoStart(const std::wstring &appName, const std::wstring &appFilePath)
{
    std::wstring present;
    const LSTATUS readStatus = win::readRegistryText(HKEY_CURRENT_USER, kRunSubKey, appName, present);
    // A value that holds anything (even data that is not text) belongs to the user: leave it alone.
    if (readStatus == ERROR_UNSUPPORTED_TYPE || (readStatus == ERROR_SUCCESS && !present.empty()))
        return true;
    // Only a value known to be absent or empty is written; an unreadable one might hold something.
    if (readStatus != ERROR_SUCCESS && readStatus != ERROR_FILE_NOT_FOUND)
        return false;

    std::wstring command = appFilePath;
    std::replace(command.begin(), command.end(), L'/', L'\\');
    command = L"\"" + command + L"\"";

    HKEY opened = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kRunSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                          nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return false;
    const win::ScopedRegistryKey runKey(opened);
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(runKey.get(), appName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE *>(command.c_str()), bytes) == ERROR_SUCCESS;
}
