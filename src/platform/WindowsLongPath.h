#pragma once
// The path every Windows file call of this layer is given: its extended-length form, so that paths of any
// length work (a folder backup adds some 50 characters to each server path) and names are taken as they
// are. Windows only; relative paths resolve against the process's current folder, as Windows would.

#include "ExtendedLengthPath.h"
#include "WindowsHandles.h"

#include <string>

namespace platform::win {

inline std::wstring longPath(const std::wstring &path)
{
    std::wstring current(MAX_PATH, L'\0');
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (length > current.size()) {
        current.resize(length);
        length = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    }
    current.resize(length <= current.size() ? length : 0);
    return extendedLengthPath(path, current);
}

} // namespace platform::win
