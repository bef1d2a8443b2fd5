// Reading and flushed writing of whole files on Windows; path bytes are WTF-8 (UTF-8 that also carries
// a lone surrogate), "/" between names.

#include "NativeFileContent.h"

#include "WindowsHandles.h"
#include "WindowsLongPath.h"
#include "WindowsUtf8.h"

#include <memory>

namespace platform {

namespace {

using win::ScopedHandle;

// The default argument is evaluated at each call, so the last error is read before a handle in the
// caller's scope closes.
bool fail(NativeError &error, DWORD code = ::GetLastError())
{
    error = nativeError(static_cast<int>(code));
    return false;
}

// Appends one code point as UTF-16. 0x1F600 less 0x10000 is 0xF600, which gives the pair 0xD83D
// 0xDE00; a lone surrogate lies below 0x10000 and goes in unchanged.
void appendUnit(NativeString &path, std::uint32_t code)
{
    if (code < 0x10000) {
        path += static_cast<wchar_t>(code);
    } else {
        code -= 0x10000;
        path += static_cast<wchar_t>(0xd800 + (code >> 10));
        path += static_cast<wchar_t>(0xdc00 + (code & 0x3ff));
    }
}

} // namespace

bool readFileData(const NativeString &path, const DataSink &sink, std::uint64_t &bytes, NativeError &error)
{
    bytes = 0;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target. The share flags let
    // other programs go on writing, renaming or deleting the file meanwhile.
    const ScopedHandle file(::CreateFileW(
        win::longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return fail(error);
    constexpr DWORD kBlock = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.get(), kBlock, &got, nullptr))
            return fail(error);
        // A successful read of zero bytes is the end of the file.
        if (got == 0)
            return true;
        sink(buffer.get(), got);
        bytes += got;
    }
}

bool writeNewFileFlushed(const NativeString &path, const std::string &data, NativeError &error)
{
    DWORD code = ERROR_SUCCESS;
    {
        // The inner block closes the handle before the deletion below: it is opened without
        // sharing, so the file could not be deleted while it is open. The reason is kept in code,
        // because closing and deleting may change the last error.
        const ScopedHandle file(::CreateFileW(win::longPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return fail(error);
        DWORD written = 0;
        if (!::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr))
            code = ::GetLastError();
        else if (written != data.size())
            code = ERROR_WRITE_FAULT;
        else if (!::FlushFileBuffers(file.get()))
            code = ::GetLastError();
    }
    if (code == ERROR_SUCCESS)
        return true;
    ::DeleteFileW(win::longPath(path).c_str());
    return fail(error, code);
}

std::string relativePathBytes(const NativeString &relative)
{
    // A lone surrogate is written as the three bytes it would take as a code point (WTF-8).
    std::string bytes = win::utf8Of(relative, win::appendUtf8);
    // Replacing single bytes is enough: in a multi-byte sequence every byte is 0x80 or more, so
    // none can be a backslash.
    for (char &byte : bytes) {
        if (byte == '\\')
            byte = '/';
    }
    return bytes;
}

NativeString relativePathFromBytes(const std::string &bytes)
{
    NativeString path;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = data[i];
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // The shift leaves the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07
        // for four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
        // The bound keeps a sequence cut off at the end from reading past the data.
        for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k)
            code = (code << 6) | (data[i + k] & 0x3f);
        i += length;
        appendUnit(path, code == '/' ? L'\\' : code);
    }
    return path;
}

} // namespace platform
