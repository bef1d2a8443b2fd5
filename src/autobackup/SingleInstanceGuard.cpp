#include "SingleInstanceGuard.h"

SingleInstanceGuard::SingleInstanceGuard(const QString &semaphoreKey, const QString &memoryKey)
    : semaphore(std::make_unique<QSystemSemaphore>(semaphoreKey, 1, QSystemSemaphore::Open)),
      memoryKey(memoryKey)
{
}

bool SingleInstanceGuard::acquire()
{
    semaphore->acquire();
#ifndef Q_OS_WIN
    // A segment left behind by a copy that was killed outlives it on Unix and would refuse every later
    // start. Attaching and detaching removes such an orphan (Qt removes a segment when its last user
    // detaches); a live owner stays attached, so its segment survives and this copy is still refused.
    {
        QSharedMemory orphan(memoryKey);
        if (orphan.attach())
            orphan.detach();
    }
#endif
    memory = std::make_unique<QSharedMemory>(memoryKey);
    const bool created = memory->create(1, QSharedMemory::ReadWrite);
    semaphore->release(1);
    if (!created)
        memory.reset();
    return created;
}
