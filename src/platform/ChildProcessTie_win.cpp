/*
 * Collects child processes in one kill-on-close job object, made by the first tie and reused by
 * later ones, so that closing its single handle in the destructor ends them all.
 */
#include "ChildProcessTie.h"

#include <windows.h>

namespace platform {

ChildProcessTie::~ChildProcessTie()
{
    if (job)
        ::CloseHandle(static_cast<HANDLE>(job));
}

bool ChildProcessTie::tie(std::int64_t pid)
{
    // Windows process ids have 32 bits: the cast below would turn 0x100000001 into 1 and tie a
    // different process.
    if (pid <= 0 || pid > 0xFFFFFFFFll)
        return false;
    if (!job) {
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(created);
            return false;
        }
        // Kept only once the kill limit is set, so a failed setup leaves job null and the next tie
        // starts afresh.
        job = created;
    }
    HANDLE process = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    const bool tied = ::AssignProcessToJobObject(static_cast<HANDLE>(job), process) != 0;
    ::CloseHandle(process);
    return tied;
}

} // namespace platform
