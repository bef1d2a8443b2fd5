#include "SingleInstanceGuard.h"

#include "AutoBackupConstants.h"
#include "WindowsHandles.h"

#include <string>

namespace {

using platform::win::ScopedHandle;

// Machine-wide names: every logon session (several administrators on a terminal server) meets the same
// objects, so one copy runs per machine, not per session.
const std::wstring kGlobalPrefix = L"Global\\";

// A 1-byte section under name. created: this process made it; otherwise another copy holds it, or
// (accessDenied without an existing section) this account may not create sections of that namespace.
struct Section
{
    ScopedHandle handle;
    bool created = false;
    bool mayNotCreate = false;
    DWORD error = 0;
};

Section createSection(const std::wstring &name)
{
    Section section;
    section.handle.reset(
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, name.c_str()));
    section.error = ::GetLastError();
    if (section.handle) {
        section.created = section.error != ERROR_ALREADY_EXISTS;
        if (!section.created)
            section.handle.reset();
        return section;
    }
    if (section.error == ERROR_ACCESS_DENIED) {
        // Either a copy of another account holds a section this account may not open, or this account
        // lacks the right to create global sections (SeCreateGlobalPrivilege) and none exists.
        const ScopedHandle existing(::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
        const DWORD openError = ::GetLastError();
        section.mayNotCreate = !existing && openError != ERROR_ACCESS_DENIED;
    }
    return section;
}

} // namespace

struct SingleInstanceGuard::State
{
    ScopedHandle semaphore;
    ScopedHandle memory;
    QString note;
};

SingleInstanceGuard::SingleInstanceGuard() : state(std::make_unique<State>()) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire()
{
    // The semaphore lets one starting copy at a time try to create the segment; the segment lives as long
    // as a copy holds it and Windows removes it with the last handle. A semaphore that cannot be had
    // (made by another account) only loses that ordering: creating a section is atomic by itself.
    const std::wstring semaphoreName =
        kGlobalPrefix + autobackupconst::kSingleInstanceSemaphore.toStdWString();
    state->semaphore.reset(::CreateSemaphoreW(nullptr, 1, 1, semaphoreName.c_str()));
    if (!state->semaphore)
        state->semaphore.reset(::CreateSemaphoreW(
            nullptr, 1, 1, autobackupconst::kSingleInstanceSemaphore.toStdWString().c_str()));
    if (state->semaphore)
        ::WaitForSingleObject(state->semaphore.get(), INFINITE);

    const std::wstring memoryName = autobackupconst::kSingleInstanceMemory.toStdWString();
    Section section = createSection(kGlobalPrefix + memoryName);
    if (section.mayNotCreate) {
        // The documented fallback: the session's own namespace, so one copy per logon session.
        section = createSection(memoryName);
        state->note = QStringLiteral("this account may not create machine-wide objects: one copy runs per "
                                     "logon session only");
    }
    if (state->semaphore)
        ::ReleaseSemaphore(state->semaphore.get(), 1, nullptr);
    if (section.created) {
        state->memory = std::move(section.handle);
        return true;
    }
    if (!section.handle && section.error != ERROR_ALREADY_EXISTS && section.error != ERROR_ACCESS_DENIED)
        state->note =
            QStringLiteral("the single-instance guard cannot be set up: system error %1").arg(section.error);
    return false;
}

QString SingleInstanceGuard::errorText() const
{
    return state->note;
}
