#include "FolderLink.h"

#include "ReparseTags.h"
#include "WindowsHandles.h"
#include "WindowsLongPath.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include <winioctl.h>

namespace platform {

namespace {

using win::ScopedHandle;

// The head of a mount point's reparse data (REPARSE_DATA_BUFFER, which only the driver kit declares),
// followed by the substitute name and the print name, each ended by a NUL.
struct MountPointHead
{
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
};
constexpr std::size_t kHeadBeforeData = offsetof(MountPointHead, substituteOffset);

bool fail(NativeError &error, DWORD code = ::GetLastError())
{
    error = nativeError(static_cast<int>(code));
    return false;
}

} // namespace

bool makeFolderLink(const NativeString &link, const NativeString &target, NativeError &error)
{
    // The print name is the path as given; the substitute name is the same in the object manager's
    // form, as PostgreSQL's own junctions hold it.
    std::wstring print = target;
    for (wchar_t &c : print) {
        if (c == L'/')
            c = L'\\';
    }
    const std::wstring substitute = L"\\??\\" + print;
    const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const std::size_t printBytes = print.size() * sizeof(wchar_t);
    const std::size_t total = sizeof(MountPointHead) + substituteBytes + printBytes + 2 * sizeof(wchar_t);
    if (total > MAXIMUM_REPARSE_DATA_BUFFER_SIZE)
        return fail(error, ERROR_FILENAME_EXCED_RANGE);
    std::vector<char> buffer(total, 0);
    MountPointHead head{};
    head.tag = kReparseTagJunction;
    head.dataLength = static_cast<WORD>(total - kHeadBeforeData);
    head.substituteOffset = 0;
    head.substituteLength = static_cast<WORD>(substituteBytes);
    head.printOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
    head.printLength = static_cast<WORD>(printBytes);
    std::memcpy(buffer.data(), &head, sizeof head);
    char *names = buffer.data() + sizeof head;
    std::memcpy(names, substitute.data(), substituteBytes);
    std::memcpy(names + substituteBytes + sizeof(wchar_t), print.data(), printBytes);

    const std::wstring path = win::longPath(link);
    if (!::CreateDirectoryW(path.c_str(), nullptr))
        return fail(error);
    DWORD code = ERROR_SUCCESS;
    {
        const ScopedHandle folder(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr));
        DWORD returned = 0;
        if (folder && ::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                        static_cast<DWORD>(total), nullptr, 0, &returned, nullptr))
            return true;
        code = ::GetLastError();
    }
    // The folder was made for the link and is empty: it goes once the handle is closed.
    ::RemoveDirectoryW(path.c_str());
    return fail(error, code);
}

} // namespace platform
