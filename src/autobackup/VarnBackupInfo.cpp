/*
 * Holds the backup plan in one process-wide object and the record of successful backups in a text
 * file. The mutex is taken for one field at a time, so a time, a path and a number of days read
 * one after another may belong to different plans. It covers the fields, not the file.
 */
#include "VarnBackupInfo.h"

#include "AutoBackupConstants.h"
#include "VarnUtils.h"

#include <QFile>
#include <QMutexLocker>
#include <QTextStream>

#include <atomic>
#include <mutex>

namespace {

std::atomic<VarnBackupInfo *> instance{nullptr};
std::mutex creationLock;

} // namespace

VarnBackupInfo *VarnBackupInfo::getInstance()
{
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished object, without taking the lock.
    VarnBackupInfo *existing = instance.load(std::memory_order_acquire);
    if (existing)
        return existing;
    std::lock_guard<std::mutex> lock(creationLock);
    // Another thread may have created the object while this one waited for the lock. The lock
    // already orders the two, so a relaxed load is enough.
    existing = instance.load(std::memory_order_relaxed);
    if (!existing) {
        existing = new VarnBackupInfo();
        instance.store(existing, std::memory_order_release);
    }
    return existing;
}

QString VarnBackupInfo::backupTime() const
{
    QMutexLocker lock(&fieldLock);
    return backupTimeValue;
}

void VarnBackupInfo::setBackupTime(const QString &value)
{
    QMutexLocker lock(&fieldLock);
    backupTimeValue = value;
}

QString VarnBackupInfo::backupPath() const
{
    QMutexLocker lock(&fieldLock);
    return backupPathValue;
}

void VarnBackupInfo::setBackupPath(const QString &value)
{
    QMutexLocker lock(&fieldLock);
    backupPathValue = value;
}

int VarnBackupInfo::backupDays() const
{
    QMutexLocker lock(&fieldLock);
    return backupDaysValue;
}

void VarnBackupInfo::setBackupDays(int value)
{
    QMutexLocker lock(&fieldLock);
    backupDaysValue = value;
}

QString VarnBackupInfo::backupInfoFilePath()
{
    // Joined without a separator, so one of the two parts has to bring it.
    return VarnUtils::getServerPath() + autobackupconst::kBackupInfoFile;
}

QString VarnBackupInfo::readLastBackupTime() const
{
    QFile file(backupInfoFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QByteArray lastLine;
    // Reads through the whole file and keeps the latest line: "a\nb\n" gives "b\n".
    while (!file.atEnd())
        lastLine = file.readLine();
    if (lastLine.isEmpty())
        return QString();
    return QString::fromLocal8Bit(lastLine.constData());
}

void VarnBackupInfo::appendBackupTime(const QString &text)
{
    QFile file(backupInfoFilePath());
    // When the file cannot be opened the entry is dropped, and the caller is not told.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream << text << "\n";
    stream.flush();
    file.flush();
    file.close();
}
