#pragma once
// Lets one copy of the program run per machine: a system semaphore guards the creation of a 1-byte
// shared memory segment that lives as long as the copy that made it.

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

#include <memory>

class SingleInstanceGuard
{
public:
    SingleInstanceGuard(const QString &semaphoreKey, const QString &memoryKey);

    // True when this process now holds the segment; false when another copy does.
    bool acquire();

private:
    std::unique_ptr<QSystemSemaphore> semaphore;
    std::unique_ptr<QSharedMemory> memory;
    QString memoryKey;
};
