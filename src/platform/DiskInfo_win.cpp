#include "DiskInfo.h"
#include "WindowsHandles.h"

namespace {

// Bytes of a file, or 0 when it cannot be opened for reading with others allowed to read only: a file
// that someone is writing right now is left out.
std::uint64_t fileSize(const std::wstring &path)
{
    const platform::win::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.get(), &size))
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint64_t treeSize(const std::wstring &folder)
{
    const bool endsInSeparator = !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/');
    const std::wstring prefix = endsInSeparator ? folder : folder + L"\\";
    WIN32_FIND_DATAW entry = {};
    const platform::win::ScopedFindHandle listing(::FindFirstFileW((prefix + L"*.*").c_str(), &entry));
    if (!listing)
        return 0;

    std::uint64_t sum = 0;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = prefix + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Junctions and links to folders point elsewhere, or back up the tree where the walk would
            // never end: not walked.
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                sum += treeSize(path);
        } else {
            sum += fileSize(path);
        }
    } while (::FindNextFileW(listing.get(), &entry));
    return sum;
}

} // namespace

bool platform::freeDiskBytes(const std::wstring &path, std::uint64_t &bytes)
{
    bytes = 0;
    if (path.empty())
        return false;
    // The volume root: "D:\" (or "D:/") of "D:\Backup". A path that does not begin with a drive (a
    // network share) gives no root that the call accepts and fails.
    const std::wstring root = path.substr(0, 3);
    ULARGE_INTEGER totalFree = {};
    if (!::GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &totalFree))
        return false;
    bytes = totalFree.QuadPart;
    return true;
}

std::uint64_t platform::directorySize(const std::wstring &folder)
{
    // An empty name would list the root of the current drive.
    if (folder.empty())
        return 0;
    return treeSize(folder);
}
