/*
 * Reads registry text in two steps: the written path is split into a predefined root and a subkey,
 * then the value is measured and fetched. readRegistryText hands back the status code, while
 * readRegistryString turns every failure into an empty text, so an absent value and an empty one
 * look alike to its callers.
 */
#include "Registry.h"
#include "WindowsRegistry.h"

#include <iterator>
#include <vector>

namespace {

struct RootKey
{
    const wchar_t *name;
    HKEY key;
};

const RootKey kRootKeys[] = {
    {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKLM", HKEY_LOCAL_MACHINE},
    {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKCU", HKEY_CURRENT_USER},
    {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKCR", HKEY_CLASSES_ROOT},
    {L"HKEY_USERS", HKEY_USERS},
    {L"HKU", HKEY_USERS},
    {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// Splits "HKEY_LOCAL_MACHINE\SOFTWARE\..." into its predefined root and the subkey below it.
bool splitKeyPath(const std::wstring &keyPath, HKEY &root, std::wstring &subKey)
{
    // Without a backslash find gives npos and substr takes the whole text, so a root name alone is
    // accepted, with an empty subkey.
    const std::size_t separator = keyPath.find(L'\\');
    const std::wstring rootName = keyPath.substr(0, separator);
    for (const RootKey &candidate : kRootKeys) {
        // Whole names are compared, ignoring case: "hklm" matches, "HKLM2" does not. The -1 says
        // that the table's name is null-terminated.
        if (::CompareStringOrdinal(rootName.c_str(), static_cast<int>(rootName.size()), candidate.name, -1,
                                   TRUE) == CSTR_EQUAL) {
            root = candidate.key;
            subKey = separator == std::wstring::npos ? std::wstring() : keyPath.substr(separator + 1);
            return true;
        }
    }
    return false;
}

} // namespace

LSTATUS platform::win::readRegistryText(HKEY root, const std::wstring &subKey, const std::wstring &valueName,
                                        std::wstring &text)
{
    // Both text types are accepted, and %NAME% parts of an expandable one stay as stored; a value
    // of another type fails the call.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    // The value may grow between asking for its size and reading it: ask again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = 0;
        LSTATUS status =
            ::RegGetValueW(root, subKey.c_str(), valueName.c_str(), flags, nullptr, nullptr, &bytes);
        if (status != ERROR_SUCCESS)
            return status;
        // One element more than the reported size: 10 bytes give 5 + 1 = 6 elements, and the
        // second call is told a capacity of 12 bytes.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        status =
            ::RegGetValueW(root, subKey.c_str(), valueName.c_str(), flags, nullptr, buffer.data(), &bytes);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return status;
        // RegGetValueW terminates the text; the stored data may carry terminators of its own.
        std::size_t length = bytes / sizeof(wchar_t);
        while (length > 0 && buffer[length - 1] == L'\0')
            --length;
        text.assign(buffer.data(), length);
        return ERROR_SUCCESS;
    }
    // The value outgrew its buffer on all four attempts; text is left as it was.
    return ERROR_MORE_DATA;
}

std::wstring platform::readRegistryString(const std::wstring &keyPath, const std::wstring &valueName)
{
    HKEY root = nullptr;
    std::wstring subKey;
    std::wstring text;
    if (!splitKeyPath(keyPath, root, subKey) ||
        win::readRegistryText(root, subKey, valueName, text) != ERROR_SUCCESS)
        return std::wstring();
    return text;
}
