// Plain Windows paths to their extended-length form, on text alone.

#include "ExtendedLengthPath.h"

#include <cwctype>
#include <vector>

namespace platform {

namespace {

std::wstring backslashed(std::wstring path)
{
    for (wchar_t &unit : path)
        if (unit == L'/')
            unit = L'\\';
    return path;
}

bool hasDrive(const std::wstring &path)
{
    return path.size() >= 2 && path[1] == L':' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

bool isUnc(const std::wstring &path)
{
    return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

bool isAbsolute(const std::wstring &path)
{
    return isUnc(path) || (hasDrive(path) && path.size() >= 3 && path[2] == L'\\');
}

// The parts of path between separators, from offset on.
std::vector<std::wstring> partsOf(const std::wstring &path, std::size_t offset)
{
    std::vector<std::wstring> parts;
    std::size_t start = offset;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The drive ("C:") or server and share ("\\server\share") that an absolute path starts with.
std::wstring rootOf(const std::wstring &absolute)
{
    if (!isUnc(absolute))
        return absolute.substr(0, 2);
    const std::vector<std::wstring> parts = partsOf(absolute, 2);
    std::wstring root = L"\\";
    for (std::size_t i = 0; i < parts.size() && i < 2; ++i)
        root += L"\\" + parts[i];
    return root;
}

bool sameDrive(const std::wstring &a, const std::wstring &b)
{
    return hasDrive(a) && hasDrive(b) && std::towupper(a[0]) == std::towupper(b[0]);
}

// path as an absolute path (separators already "\"), or empty where currentFolder cannot make it one.
std::wstring absoluteOf(const std::wstring &path, const std::wstring &currentFolder)
{
    if (isAbsolute(path))
        return path;
    if (!isAbsolute(currentFolder))
        return {};
    if (hasDrive(path)) // "C:name": relative to that drive's current folder, known here for one drive only
        return (sameDrive(path, currentFolder) ? currentFolder : path.substr(0, 2)) + L"\\" + path.substr(2);
    if (!path.empty() && path[0] == L'\\') // "\name": from the root of the current folder's volume
        return rootOf(currentFolder) + path;
    return currentFolder + L"\\" + path;
}

} // namespace

std::wstring extendedLengthPath(const std::wstring &path, const std::wstring &currentFolder)
{
    const std::wstring plain = backslashed(path);
    if (plain.empty() || plain.rfind(L"\\\\?\\", 0) == 0 || plain.rfind(L"\\\\.\\", 0) == 0 ||
        plain.rfind(L"\\??\\", 0) == 0)
        return path;
    const std::wstring absolute = absoluteOf(plain, backslashed(currentFolder));
    if (absolute.empty())
        return plain;

    const std::wstring root = rootOf(absolute);
    std::vector<std::wstring> kept;
    for (const std::wstring &part : partsOf(absolute, root.size())) {
        if (part == L"..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (part != L".") {
            kept.push_back(part);
        }
    }
    std::wstring result = isUnc(root) ? L"\\\\?\\UNC" + root.substr(1) : L"\\\\?\\" + root;
    for (const std::wstring &part : kept)
        result += L"\\" + part;
    if (kept.empty() || plain.back() == L'\\')
        result += L'\\';
    return result;
}

} // namespace platform
