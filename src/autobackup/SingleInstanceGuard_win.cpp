#include "SingleInstanceGuard.h"

#include "AutoBackupConstants.h"

#include <QSharedMemory>
#include <QSystemSemaphore>

struct SingleInstanceGuard::State
{
    std::unique_ptr<QSystemSemaphore> semaphore;
    std::unique_ptr<QSharedMemory> memory;
};

SingleInstanceGuard::SingleInstanceGuard() : state(std::make_unique<State>()) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire()
{
    // The semaphore lets one starting copy at a time try to create the segment; the segment lives as long
    // as a copy holds it and Windows removes it with the last handle.
    state->semaphore = std::make_unique<QSystemSemaphore>(autobackupconst::kSingleInstanceSemaphore, 1,
                                                          QSystemSemaphore::Open);
    state->semaphore->acquire();
    state->memory = std::make_unique<QSharedMemory>(autobackupconst::kSingleInstanceMemory);
    const bool created = state->memory->create(1, QSharedMemory::ReadWrite);
    state->semaphore->release(1);
    if (!created)
        state->memory.reset();
    return created;
}

QString SingleInstanceGuard::errorText() const
{
    return QString();
}
