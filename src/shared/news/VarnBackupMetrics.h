#pragma once
// The metrics file: the state of the backups in Prometheus' text format, for node_exporter's textfile
// collector (or anything that reads that format). Written whole under a temporary name in the same
// folder and renamed, so that a reader never sees half a file.

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct VarnBackupFigures
{
    QDateTime lastSuccess; // the end of the last successful backup; invalid when none is recorded
    bool lastAttemptSucceeded = false;
    QDateTime lastAttemptEnd;
    qint64 lastAttemptDurationSecs = 0;
    quint64 lastAttemptSizeBytes = 0; // the backup's bytes; 0 for a failed attempt
    QString lastAttemptFailure;       // why the last attempt failed; empty after a success
    int offsiteLagDays = 0;
    quint64 backupFolderFreeBytes = 0;
};

namespace varnmetrics {

// The series "varn_backup_*" with their HELP and TYPE lines; numbers in the C locale, ends with a line end.
// After a failed attempt, varn_backup_last_attempt_failure_info carries its reason as a label.
// Written with writeFileWhole (VarnFileUtils.h).
QByteArray text(const VarnBackupFigures &figures);

} // namespace varnmetrics
