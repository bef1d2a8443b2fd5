#pragma once
// backupInfo.log read whole: the newest success it records, and why it cannot be read when it cannot.
// Lines are appended in the order the successes happened by the clock of their time, so a line written
// while the clock was set back is older than a line before it: the last line is not always the newest.

#include <QDateTime>
#include <QString>

struct VarnSuccessRecord
{
    QDateTime newest;   // the latest moment any line holds; invalid when none holds one
    QString unreadable; // why the record is there but cannot be read; empty when it was read or is missing

    // The record at path; a missing one records no success, and is no fault.
    static VarnSuccessRecord read(const QString &path);
};
