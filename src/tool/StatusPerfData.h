#pragma once
// The performance data of `VarnBackupTool status`, after the monitoring-plugin convention: what follows
// the "|" of the first line, read by Nagios, Icinga, Checkmk and the like into graphs.

#include <QString>
#include <QtGlobal>

namespace varntool {

struct StatusFigures
{
    qint64 ageSecs = -1;   // since the last success; negative when none is recorded
    quint64 sizeBytes = 0; // the last success's backup
    quint64 freeBytes = 0; // on the backup folder's disk
    int offsiteLagDays = 0;
};

// "age=<s>s;172800;604800;0; size=<bytes>B;;;0; free=<bytes>B;;;0; offsite_lag=<days>;1;7;0;", numbers in
// the C locale. Without a success, age and size are left out.
QString statusPerfData(const StatusFigures &figures);

} // namespace varntool
