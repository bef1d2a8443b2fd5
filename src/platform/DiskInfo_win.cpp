#include "DiskInfo.h"
#include "NativeError.h"
#include "ReparseTags.h"
#include "WindowsHandles.h"
#include "WindowsLongPath.h"

#include <algorithm>

namespace {

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Length of the part of path that names its volume and is never taken away: D:\ of a drive path,
// \\server\share\ of a share (and \\?\D:\ of a long path); 0 for a relative path.
std::size_t rootLength(const std::wstring &path)
{
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        const std::size_t serverEnd = path.find_first_of(L"\\/", 2);
        if (serverEnd == std::wstring::npos)
            return path.size();
        const std::size_t shareEnd = path.find_first_of(L"\\/", serverEnd + 1);
        return shareEnd == std::wstring::npos ? path.size() : shareEnd + 1;
    }
    if (path.size() >= 2 && path[1] == L':')
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    return 0;
}

// Bytes of a file, or 0 when it cannot be opened for reading with others allowed to read only: a file
// that someone is writing right now is left out.
std::uint64_t fileSize(const std::wstring &path)
{
    const platform::win::ScopedHandle file(::CreateFileW(platform::win::longPath(path).c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.get(), &size))
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint64_t sizeInEntry(const WIN32_FIND_DATAW &entry)
{
    return (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

// The sum of fileBytes(path, entry) over the files below folder, plus folderBytes for each folder met.
// Junctions and links to folders point elsewhere, or back up the tree where the walk would never end:
// not walked.
template <typename FileBytes>
std::uint64_t walkTree(const std::wstring &folder, std::uint64_t folderBytes, const FileBytes &fileBytes)
{
    const bool endsInSeparator = !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/');
    const std::wstring prefix = endsInSeparator ? folder : folder + L"\\";
    WIN32_FIND_DATAW entry = {};
    const platform::win::ScopedFindHandle listing(
        ::FindFirstFileW(platform::win::longPath(prefix + L"*.*").c_str(), &entry));
    if (!listing)
        return 0;

    std::uint64_t sum = 0;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = prefix + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            sum += folderBytes;
            // A junction or a linked folder is not walked, nor one whose tag is not reported (0); a folder
            // of another reparse kind is its own.
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                (entry.dwReserved0 != 0 && !platform::isLinkReparseTag(entry.dwReserved0)))
                sum += walkTree(path, folderBytes, fileBytes);
        } else {
            sum += fileBytes(path, entry);
        }
    } while (::FindNextFileW(listing.get(), &entry));
    return sum;
}

std::uint64_t treeSize(const std::wstring &folder)
{
    return walkTree(folder, 0,
                    [](const std::wstring &path, const WIN32_FIND_DATAW &) { return fileSize(path); });
}

std::uint64_t roundedUp(std::uint64_t bytes, std::uint64_t unit)
{
    return unit ? (bytes + unit - 1) / unit * unit : bytes;
}

// A file's size on disk: what a compressed or sparse file really occupies, or its size in whole units,
// whichever is larger.
std::uint64_t fileSpace(const std::wstring &path, std::uint64_t logical, std::uint64_t unit)
{
    DWORD high = 0;
    const DWORD low = ::GetCompressedFileSizeW(platform::win::longPath(path).c_str(), &high);
    std::uint64_t occupied = 0;
    if (low != INVALID_FILE_SIZE || ::GetLastError() == NO_ERROR)
        occupied = (static_cast<std::uint64_t>(high) << 32) | low;
    return std::max(occupied, roundedUp(logical, unit));
}

std::uint64_t allocatedTree(const std::wstring &folder, std::uint64_t unit)
{
    // Each folder's own entry list takes a unit as well.
    return walkTree(folder, unit, [unit](const std::wstring &path, const WIN32_FIND_DATAW &entry) {
        return fileSpace(path, sizeInEntry(entry), unit);
    });
}

} // namespace

std::uint64_t platform::allocatedSize(const std::wstring &path, std::uint64_t unit)
{
    if (path.empty())
        return 0;
    WIN32_FILE_ATTRIBUTE_DATA info = {};
    if (!::GetFileAttributesExW(platform::win::longPath(path).c_str(), GetFileExInfoStandard, &info))
        return 0;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return unit + allocatedTree(path, unit);
    const std::uint64_t logical = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return fileSpace(path, logical, unit);
}

std::uint64_t platform::allocationUnit(const std::wstring &path)
{
    // The cluster of the volume named by its root, "D:\" of "D:\Backup"; a network share gives none.
    if (path.size() < 3)
        return 0;
    const std::wstring root = path.substr(0, 3);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!::GetDiskFreeSpaceW(platform::win::longPath(root).c_str(), &sectorsPerCluster, &bytesPerSector,
                             &freeClusters, &totalClusters))
        return 0;
    return static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
}

bool platform::freeDiskBytes(const std::wstring &path, std::uint64_t &bytes)
{
    bytes = 0;
    if (path.empty())
        return false;
    // The folder itself is asked, not the root of its drive: a folder on a share (which has no drive)
    // or on a volume mounted into a folder of another drive has the free space of its own volume.
    // A folder not made yet has that of its nearest existing parent, where it will be made.
    const std::size_t root = rootLength(path);
    std::wstring folder = path;
    for (;;) {
        if (!isSeparator(folder.back()))
            folder += L'\\'; // a share's root is only accepted with its separator
        ULARGE_INTEGER totalFree = {};
        if (::GetDiskFreeSpaceExW(platform::win::longPath(folder).c_str(), nullptr, nullptr, &totalFree)) {
            bytes = totalFree.QuadPart;
            return true;
        }
        if (!platform::nativeError(static_cast<int>(::GetLastError())).gone)
            return false;
        while (folder.size() > root && isSeparator(folder.back()))
            folder.pop_back();
        const std::size_t parent = folder.find_last_of(L"\\/");
        if (parent == std::wstring::npos || parent + 1 < root || folder.size() <= root)
            return false;
        folder.resize(parent + 1);
    }
}

bool platform::isReadOnlyVolume(const std::wstring &path)
{
    if (path.empty())
        return false;
    // The volume a path lies on, a folder not made yet included: its mount point (a drive's root, a
    // share, a volume mounted into a folder), from the path's text.
    std::wstring native = path;
    std::replace(native.begin(), native.end(), L'/', L'\\');
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD flags = 0;
    return ::GetVolumePathNameW(native.c_str(), volume, MAX_PATH + 1) &&
           ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_READ_ONLY_VOLUME) != 0;
}

std::uint64_t platform::directorySize(const std::wstring &folder)
{
    // An empty name would list the root of the current drive.
    if (folder.empty())
        return 0;
    return treeSize(folder);
}
