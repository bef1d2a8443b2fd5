// The native file calls on Windows: wide-character Win32 calls, and how one entry is removed.

#include "NativeFiles.h"
#include "NativeFlush.h"
#include "NativeTreeRemoval.h"
#include "ReparseTags.h"

#include "WindowsHandles.h"
#include "WindowsLongPath.h"
#include "WindowsUtf8.h"

#include <cstdio>
#include <memory>

namespace platform {

namespace {

using win::ScopedFindHandle;
using win::ScopedHandle;

// 100 ns steps between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;
// FileDispositionInfoEx (Windows 10 1809), named only by headers for that version.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
// The attributes a hard link shares with its file and that a copy keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool fail(NativeError &error, DWORD code = ::GetLastError())
{
    error = nativeError(static_cast<int>(code));
    return false;
}

// True when the path is gone, else the failure.
bool goneOrFail(NativeError &error, DWORD code = ::GetLastError())
{
    const NativeError failed = nativeError(static_cast<int>(code));
    if (failed.gone)
        return true;
    error = failed;
    return false;
}

bool isGone(DWORD code)
{
    return nativeError(static_cast<int>(code)).gone;
}

std::int64_t nanoseconds(const FILETIME &time)
{
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - kEpochDifference) * 100;
}

FILETIME fileTimeOf(std::int64_t ns)
{
    const auto ticks = static_cast<std::uint64_t>(ns / 100 + kEpochDifference);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// True when the entry at path, whose attributes are given, is a symbolic link or a junction: a reparse
// point of any other kind presents a file or folder of its own.
bool isLinkEntry(const NativeString &path, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW found;
    const ScopedFindHandle entry(::FindFirstFileW(win::longPath(path).c_str(), &found));
    // A tag that cannot be read (no entry, or 0 where a system does not report it) is taken for a link:
    // never followed, never read through.
    return !entry || found.dwReserved0 == 0 || isLinkReparseTag(found.dwReserved0);
}

void describe(DWORD attributes, std::uint64_t size, const FILETIME &modified, bool link, EntryStatus &status)
{
    if (link)
        status.type = EntryType::Link;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        status.type = EntryType::Folder;
    else if (attributes & FILE_ATTRIBUTE_DEVICE)
        status.type = EntryType::Other;
    else
        status.type = EntryType::File;
    status.size = size;
    status.modifiedNs = nanoseconds(modified);
    status.attributes = attributes & kKeptAttributes;
}

ScopedHandle openForDeletion(const NativeString &path, DWORD access)
{
    return ScopedHandle(::CreateFileW(
        win::longPath(path).c_str(), DELETE | access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Before Windows 10 1809 a read-only file cannot be deleted as it is: its attribute, which every hard
// link of the file shares, is cleared on an open handle, the name marked for deletion, and the attribute
// put back on the same handle before it closes, so the other names keep it.
bool removeReadOnlyName(const NativeString &path, NativeError &error)
{
    const ScopedHandle file = openForDeletion(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!file)
        return fail(error);
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
        return fail(error);
    const DWORD original = basic.FileAttributes;
    FILE_BASIC_INFO cleared{};
    cleared.FileAttributes =
        (original & ~FILE_ATTRIBUTE_READONLY) ? (original & ~FILE_ATTRIBUTE_READONLY) : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(file.get(), FileBasicInfo, &cleared, sizeof cleared))
        return fail(error);
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked =
        ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
    const DWORD code = ::GetLastError();
    FILE_BASIC_INFO restored{};
    restored.FileAttributes = original;
    ::SetFileInformationByHandle(file.get(), FileBasicInfo, &restored, sizeof restored);
    return marked || fail(error, code);
}

} // namespace

// A file goes by its name alone (removeFileName); a read-only folder is opened up first.
bool removeEntry(const NativeString &path, NativeError &error)
{
    const DWORD attributes = ::GetFileAttributesW(win::longPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return goneOrFail(error);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return removeFileName(path, error);
    // A junction or a link to a folder goes as a link; what it points at stays.
    if (!isLinkEntry(path, attributes) && !removeBelow(path, error))
        return false;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(win::longPath(path).c_str(),
                             attributes & ~FILE_ATTRIBUTE_READONLY); // a folder is never shared
    return ::RemoveDirectoryW(win::longPath(path).c_str()) || goneOrFail(error);
}

NativeString nativePath(const std::wstring &path)
{
    return path;
}

NativeString joinPath(const NativeString &folder, const NativeString &name)
{
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L'\\' + name;
}

std::string displayPath(const NativeString &path)
{
    return win::utf8Of(path, [](std::string &text, std::uint32_t unit) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%04x", static_cast<unsigned>(unit));
        text += escaped;
    });
}

bool isTextName(const NativeString &name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t unit = name[i];
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < name.size() && name[i + 1] >= 0xdc00 &&
            name[i + 1] <= 0xdfff)
            ++i;
        else if (unit >= 0xd800 && unit <= 0xdfff)
            return false;
    }
    return true;
}

bool entryStatus(const NativeString &path, bool followLink, EntryStatus &status, NativeError &error)
{
    status = EntryStatus{};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(win::longPath(path).c_str(), GetFileExInfoStandard, &data))
        return goneOrFail(error);
    if (followLink && isLinkEntry(path, data.dwFileAttributes)) {
        const ScopedHandle target(::CreateFileW(win::longPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!target)
            return goneOrFail(error);
        if (!::GetFileInformationByHandle(target.get(), &info))
            return fail(error);
        describe(info.dwFileAttributes,
                 (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                 info.ftLastWriteTime, false, status);
        return true;
    }
    describe(data.dwFileAttributes,
             (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, data.ftLastWriteTime,
             isLinkEntry(path, data.dwFileAttributes), status);
    return true;
}

bool listFolder(const NativeString &folder, std::vector<NativeString> &names, NativeError &error)
{
    names.clear();
    WIN32_FIND_DATAW found;
    const ScopedFindHandle listing(::FindFirstFileExW(win::longPath(joinPath(folder, L"*")).c_str(),
                                                      FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                                      0));
    if (!listing)
        return fail(error);
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(listing.get(), &found));
    const DWORD code = ::GetLastError();
    return code == ERROR_NO_MORE_FILES || fail(error, code);
}

bool makeFolder(const NativeString &path, NativeError &error)
{
    return ::CreateDirectoryW(win::longPath(path).c_str(), nullptr) || fail(error);
}

bool applyFolderStatus(const NativeString &path, const EntryStatus &source, NativeError &error)
{
    const ScopedHandle folder(::CreateFileW(win::longPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const FILETIME modified = fileTimeOf(source.modifiedNs);
    if (!folder || !::SetFileTime(folder.get(), nullptr, nullptr, &modified))
        return fail(error);
    return true;
}

bool applyFileStatus(const NativeString &path, const EntryStatus &status, NativeError &error)
{
    const std::wstring where = win::longPath(path);
    const DWORD attributes = ::GetFileAttributesW(where.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(error);
    // A read-only file refuses a new time: the attribute goes first and comes back last where it is kept.
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        !::SetFileAttributesW(where.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL))
        return fail(error);
    {
        const ScopedHandle file(::CreateFileW(where.c_str(), FILE_WRITE_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        const FILETIME modified = fileTimeOf(status.modifiedNs);
        if (!file || !::SetFileTime(file.get(), nullptr, nullptr, &modified))
            return fail(error);
    }
    const DWORD wanted = (attributes & ~kKeptAttributes) | (status.attributes & kKeptAttributes);
    return ::SetFileAttributesW(where.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL) || fail(error);
}

namespace {

// A read and write loop that shows every block to sink, then the source's modification time and kept
// attributes on the target (the read-only attribute last: it would refuse the time).
CopyOutcome copyThrough(const NativeString &source, const NativeString &target, std::uint64_t &bytes,
                        NativeError &error, const DataSink &sink)
{
    const ScopedHandle from(::CreateFileW(win::longPath(source).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) {
        const DWORD code = ::GetLastError();
        if (isGone(code))
            return CopyOutcome::SourceGone;
        fail(error, code);
        return CopyOutcome::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(from.get(), &info)) {
        fail(error);
        return CopyOutcome::Failed;
    }
    DWORD code = ERROR_SUCCESS;
    {
        const ScopedHandle to(::CreateFileW(win::longPath(target).c_str(),
                                            GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!to) {
            fail(error);
            return CopyOutcome::Failed;
        }
        constexpr DWORD kBlock = 1 << 20;
        std::unique_ptr<char[]> buffer(new char[kBlock]);
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(from.get(), buffer.get(), kBlock, &got, nullptr)) {
                code = ::GetLastError();
                break;
            }
            if (got == 0) {
                if (!::SetFileTime(to.get(), nullptr, nullptr, &info.ftLastWriteTime))
                    code = ::GetLastError();
                break;
            }
            sink(buffer.get(), got);
            DWORD written = 0;
            if (!::WriteFile(to.get(), buffer.get(), got, &written, nullptr)) {
                code = ::GetLastError();
                break;
            }
            if (written != got) {
                code = ERROR_WRITE_FAULT;
                break;
            }
            bytes += got;
        }
    }
    const DWORD kept = info.dwFileAttributes & kKeptAttributes;
    if (code == ERROR_SUCCESS && kept && !::SetFileAttributesW(win::longPath(target).c_str(), kept))
        code = ::GetLastError();
    if (code != ERROR_SUCCESS) {
        NativeError ignored;
        removeFileName(target, ignored);
        fail(error, code);
        return CopyOutcome::Failed;
    }
    return CopyOutcome::Copied;
}

} // namespace

CopyOutcome copyFileData(const NativeString &source, const NativeString &target, std::uint64_t &bytes,
                         NativeError &error, const DataSink *sink, bool durable)
{
    bytes = 0;
    if (sink) {
        const CopyOutcome outcome = copyThrough(source, target, bytes, error, *sink);
        if (outcome != CopyOutcome::Copied)
            return outcome;
    } else {
        // CopyFileExW keeps the attributes and the modification time.
        if (!::CopyFileExW(win::longPath(source).c_str(), win::longPath(target).c_str(), nullptr, nullptr,
                           nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
            const DWORD code = ::GetLastError();
            if (isGone(code) &&
                ::GetFileAttributesW(win::longPath(source).c_str()) == INVALID_FILE_ATTRIBUTES)
                return CopyOutcome::SourceGone;
            NativeError ignored;
            if (code != ERROR_FILE_EXISTS)
                removeFileName(target, ignored);
            fail(error, code);
            return CopyOutcome::Failed;
        }
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (::GetFileAttributesExW(win::longPath(target).c_str(), GetFileExInfoStandard, &data))
            bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    // Each copy is flushed as it is written, the one that shows its bytes to a sink too: Windows has no
    // flush of a whole volume for a user.
    if (durable && !flushFile(target, error)) {
        NativeError ignored;
        removeFileName(target, ignored);
        return CopyOutcome::Failed;
    }
    return CopyOutcome::Copied;
}

CopyOutcome copySymbolicLink(const NativeString &source, const NativeString &, NativeError &error)
{
    // Junctions and symbolic links need privileges to be made and are not used in the server's data:
    // such an entry fails the backup by name rather than being followed or left out in silence.
    if (::GetFileAttributesW(win::longPath(source).c_str()) == INVALID_FILE_ATTRIBUTES &&
        isGone(::GetLastError()))
        return CopyOutcome::SourceGone;
    fail(error, ERROR_NOT_SUPPORTED);
    error.text = "links and junctions are not copied; " + error.text;
    return CopyOutcome::Failed;
}

bool removeFileName(const NativeString &path, NativeError &error)
{
    // Windows 10 1809 and later remove a read-only file's name as it is, and at once.
    {
        const ScopedHandle file = openForDeletion(path, 0);
        if (!file)
            return goneOrFail(error);
        FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE |
                                             FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
        if (::SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &disposition,
                                         sizeof disposition))
            return true;
    }
    if (::DeleteFileW(win::longPath(path).c_str()))
        return true;
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(win::longPath(path).c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY))
        return removeReadOnlyName(path, error);
    return goneOrFail(error, code);
}

bool isOwnedByCurrentUser(const NativeString &)
{
    return true;
}

bool renameEntry(const NativeString &source, const NativeString &target, NativeError &error)
{
    return ::MoveFileExW(win::longPath(source).c_str(), win::longPath(target).c_str(), 0) || fail(error);
}

} // namespace platform
