#pragma once
// The backup plan in force (planned time, backup folder, retention days) and the record of successful
// backups, backupInfo.log in the server data folder.

#include <QMutex>
#include <QString>

class VarnBackupInfo
{
public:
    static VarnBackupInfo *getInstance();

    QString backupTime() const;
    void setBackupTime(const QString &value);
    QString backupPath() const;
    void setBackupPath(const QString &value);
    int backupDays() const;
    void setBackupDays(int value);

    // The last line of backupInfo.log with its line end, or an empty text when there is none.
    QString readLastBackupTime() const;
    // Appends text and a line end to backupInfo.log, creating the file when it is missing.
    void appendBackupTime(const QString &text);

    static QString backupInfoFilePath();

private:
    VarnBackupInfo() = default;

    mutable QMutex fieldLock;
    QString backupTimeValue;
    QString backupPathValue;
    int backupDaysValue = 0;
};
