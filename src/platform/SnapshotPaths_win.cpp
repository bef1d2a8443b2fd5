/*
 * Moves a folder's path from its volume onto a shadow copy device by text work alone, without
 * asking the system.
 */
#include "SnapshotPaths.h"

#include <cwctype>

namespace platform {

namespace {

bool startsWithIgnoringCase(const std::wstring &text, const std::wstring &prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(text[i]) != std::towlower(prefix[i]))
            return false;
    }
    return true;
}

} // namespace

std::wstring shadowPathOf(const std::wstring &device, const std::wstring &volumePath,
                          const std::wstring &fullFolder)
{
    // An empty volumePath would count as a prefix of every folder, so it is refused first.
    if (volumePath.empty() || !startsWithIgnoringCase(fullFolder, volumePath))
        return std::wstring();
    std::wstring shadow = device;
    const std::wstring verbatim = L"\\\\?\\";
    if (startsWithIgnoringCase(shadow, verbatim))
        shadow.replace(0, verbatim.size(), L"\\\\.\\");
    // Backslashes are trimmed on both sides of the joint so that exactly one stands there, whether
    // or not volumePath ends in one.
    while (!shadow.empty() && shadow.back() == L'\\')
        shadow.pop_back();
    std::wstring rest = fullFolder.substr(volumePath.size());
    while (!rest.empty() && rest.front() == L'\\')
        rest.erase(0, 1);
    return shadow + L'\\' + rest;
}

} // namespace platform
