#pragma once
// Owners of Windows handles: each closes its handle with the matching call when it goes out of scope.
// Windows only; included by the *_win.cpp bodies and by FileSystemWatcher.h on Windows.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace platform::win {

template <typename Traits> class UniqueHandle
{
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    UniqueHandle(UniqueHandle &&other) noexcept : handle(other.release()) {}
    UniqueHandle &operator=(UniqueHandle &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    bool valid() const { return Traits::valid(handle); }
    explicit operator bool() const { return valid(); }
    Handle get() const { return handle; }

    // Closes the owned handle (if any) and takes newHandle.
    void reset(Handle newHandle = Traits::invalid())
    {
        if (valid())
            Traits::close(handle);
        handle = newHandle;
    }

    Handle release()
    {
        const Handle owned = handle;
        handle = Traits::invalid();
        return owned;
    }

private:
    Handle handle = Traits::invalid();
};

// Kernel objects: files, folders, threads, events, processes, pipes. Windows calls give back either
// null or INVALID_HANDLE_VALUE for "no handle", depending on the call; neither is ever closed.
struct KernelHandleTraits
{
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static bool valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) { ::CloseHandle(h); }
};

// A listing started by FindFirstFileW.
struct FindHandleTraits
{
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static bool valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) { ::FindClose(h); }
};

// The service control manager or one service.
struct ServiceHandleTraits
{
    using Handle = SC_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::CloseServiceHandle(h); }
};

// An open registry key; the predefined roots (HKEY_CURRENT_USER, ...) are never owned.
struct RegistryKeyTraits
{
    using Handle = HKEY;
    static Handle invalid() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::RegCloseKey(h); }
};

using ScopedHandle = UniqueHandle<KernelHandleTraits>;
using ScopedFindHandle = UniqueHandle<FindHandleTraits>;
using ScopedServiceHandle = UniqueHandle<ServiceHandleTraits>;
using ScopedRegistryKey = UniqueHandle<RegistryKeyTraits>;

// The system's text for a Windows error code, UTF-8, followed by the code: "Access is denied. (5)".
std::string errorText(DWORD code);
// errorText(GetLastError()).
std::string lastErrorText();

} // namespace platform::win
