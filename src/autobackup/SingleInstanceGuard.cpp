#include "SingleInstanceGuard.h"

namespace {

// Orphaned segments that one start removes at most before it gives up.
constexpr int kOrphanRounds = 16;

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &semaphoreKey, const QString &memoryKey)
    : semaphore(std::make_unique<QSystemSemaphore>(semaphoreKey, 1, QSystemSemaphore::Open)),
      memoryKey(memoryKey)
{
}

bool SingleInstanceGuard::acquire()
{
    semaphore->acquire();
    memory = std::make_unique<QSharedMemory>(memoryKey);
    bool created = memory->create(1, QSharedMemory::ReadWrite);
#ifndef Q_OS_WIN
    // A segment left behind by a copy that was killed outlives it on Unix and would refuse every later
    // start. Attaching and detaching removes such an orphan (Qt removes a segment when its last user
    // detaches); a live owner stays attached, so its segment survives and this copy is still refused.
    // This is tried after a failed creation, which leaves the key file in place: before it, the key file
    // may be missing (a temporary folder cleaned since), and then nothing could be attached, while
    // the creation, making the file afresh, can still meet the orphan's key. Removing an orphan also
    // removes the key file, and the file made next may meet the key of another orphan: a few rounds.
    for (int round = 0; round < kOrphanRounds && !created && memory->error() == QSharedMemory::AlreadyExists;
         ++round) {
        {
            QSharedMemory orphan(memoryKey);
            if (orphan.attach())
                orphan.detach();
        }
        created = memory->create(1, QSharedMemory::ReadWrite);
    }
#endif
    semaphore->release(1);
    if (!created)
        memory.reset();
    return created;
}
