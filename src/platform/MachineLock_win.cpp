#include "MachineLock.h"

#include "NativeError.h"
#include "WindowsHandles.h"

#include <mutex>

namespace platform {

namespace {

using win::ScopedHandle;

// Machine-wide, so that every logon session meets the same object; an account that may not create
// global objects (no SeCreateGlobalPrivilege) falls back to its session's own.
const std::wstring kGlobalPrefix = L"Global\\";

std::wstring wide(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace

std::string machineLockName(const std::string &role)
{
    return "VarnAutoBackup" + (role.empty() ? std::string() : "." + role);
}

struct MachineLock::State
{
    std::string role;
    std::mutex lock;
    ScopedHandle section;
    std::string error;
};

MachineLock::MachineLock(std::string role) : state(std::make_unique<State>())
{
    state->role = std::move(role);
}

MachineLock::~MachineLock() = default;

// The lock is a 1-byte section under the lock's name: whoever created it holds it, and Windows removes it
// with the last handle, also when its holder was killed.
MachineLock::Result MachineLock::tryLock()
{
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->section)
        return Taken;
    const std::wstring name = wide(machineLockName(state->role));
    for (const std::wstring &candidate : {kGlobalPrefix + name, name}) {
        ScopedHandle section(
            ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, candidate.c_str()));
        const DWORD error = ::GetLastError();
        if (section && error != ERROR_ALREADY_EXISTS) {
            state->section = std::move(section);
            return Taken;
        }
        if (section || error == ERROR_ALREADY_EXISTS)
            return HeldElsewhere;
        if (error != ERROR_ACCESS_DENIED) {
            state->error = "the lock " + machineLockName(state->role) +
                           " cannot be set up: " + nativeError(static_cast<int>(error)).text;
            return Failed;
        }
        // Denied: another account's holder, or no right to create global objects while none exists.
        const ScopedHandle existing(::OpenFileMappingW(FILE_MAP_READ, FALSE, candidate.c_str()));
        if (existing || ::GetLastError() == ERROR_ACCESS_DENIED)
            return HeldElsewhere;
    }
    state->error = "the lock " + machineLockName(state->role) + " cannot be set up: access denied";
    return Failed;
}

void MachineLock::unlock()
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->section.reset();
}

bool MachineLock::isLocked() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->section.valid();
}

std::string MachineLock::errorText() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->error;
}

} // namespace platform
