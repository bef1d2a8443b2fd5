#pragma once
// The backup plan in force (planned time, backup folder, retention days) and the record of successful
// backups, backupInfo.log in the server data folder.

#include "IVarnSingleton.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

// The three settings of the plan, taken together.
struct VarnBackupPlanInForce
{
    QString backupTime;
    QString backupPath;
    int backupDays = 0;
};

class VarnBackupInfo : public IVarnSingleton<VarnBackupInfo>
{
    friend class IVarnSingleton<VarnBackupInfo>;

public:
    QString backupTime() const;
    void setBackupTime(const QString &value);
    QString backupPath() const;
    void setBackupPath(const QString &value);
    int backupDays() const;
    void setBackupDays(int value);
    // The whole plan, read or replaced at once: a reader never sees half of a reload.
    VarnBackupPlanInForce plan() const;
    void setPlan(const VarnBackupPlanInForce &value);

    // The last line of backupInfo.log with its line end, or an empty text when there is none. Read from
    // the file's end: the record only grows.
    QString readLastBackupTime() const;
    // Appends text and a line end to backupInfo.log, creating the file when it is missing, on a line of
    // its own also when the last line has no line end, and flushes it to the device. text, a
    // "yyyy-MM-dd-hh-mm-ss" moment, is kept as the last success in memory as well, so that a record that
    // cannot be written (an error is logged, and false returned) still guards the planned minute.
    bool appendBackupTime(const QString &text);
    // The later of the record's last line and the last success this process recorded; invalid when
    // neither is known.
    QDateTime lastSuccess() const;
    // The later of the newest success on any line of the record and the last success this process
    // recorded; invalid when neither is known. A line appended while the clock was set back is older
    // than the line before it: how long ago the last success was is told by this one.
    QDateTime newestSuccess() const;

    static QString backupInfoFilePath();

private:
    VarnBackupInfo() = default;
    // Flushes the record after a line was appended (its folder too when created); false after logging why.
    static bool flushRecord(const QString &path, bool created);
    // The later of recorded and the last success this process recorded for this record.
    QDateTime laterThanRemembered(const QDateTime &recorded) const;

    mutable QMutex fieldLock;
    QString backupTimeValue;
    QString backupPathValue;
    int backupDaysValue = 0;
    // The last success this process recorded, and the record it was meant for.
    QDateTime lastSuccessInMemory;
    QString lastSuccessRecord;
};
