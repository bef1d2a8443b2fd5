#pragma once
// How the last backup attempt ended, kept beside backupInfo.log in the server data folder
// ("lastAttempt.txt": its end "yyyy-MM-dd-hh-mm-ss", "success" or "failure", and the reason on the next
// line), so that the tool's status shows the same reason as the log, the box and the ping. The backup
// folder cannot hold it: a failed attempt may have found no usable backup folder.

#include <QDateTime>
#include <QString>

struct VarnLastAttempt
{
    QDateTime endedAt; // invalid when no attempt is recorded
    bool succeeded = false;
    QString reason; // why it failed; empty for a success

    // Written whole (never half a record); false with the reason.
    bool write(QString &error) const;
    // The record of the server data folder; endedAt invalid when there is none or it cannot be read.
    static VarnLastAttempt read();
    static QString filePath();
};
