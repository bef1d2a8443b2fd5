#pragma once
// The pings that tell a monitoring service (healthchecks.io or one like it) how each backup attempt
// went: a POST to the check's URL on success, to "<url>/fail" on failure or when backups are overdue,
// with a small JSON body. One request is one blocking call; VarnBackupNews runs them off the scheduler.

#include <QByteArray>
#include <QString>

#include <atomic>

struct VarnPingReport
{
    enum Kind
    {
        Success,
        Failure,
        Overdue,
    };
    Kind kind = Success;
    QString backup; // the backup's name ("yyyy-MM-dd-hh-mm-ss.bak"); empty when none was begun
    qint64 durationSecs = 0;
    quint64 sizeBytes = 0;
    QString message;
};

namespace varnping {

// {"status": "success"|"failure"|"overdue", "backup": ..., "duration_s": ..., "size_bytes": ..., "message":
// ...}
QByteArray body(const VarnPingReport &report);
// The check's URL for kind: the URL itself for a success, with "/fail" added to its path otherwise.
QString urlFor(const QString &checkUrl, VarnPingReport::Kind kind);
// What a log may say of url: its scheme and host. A check's URL carries its secret in the path (the
// check's UUID) and may carry a user and password.
QString loggableUrl(const QString &url);

// POSTs body to url, waiting at most 10 s for the connection and 30 s in all; the peer's certificate is
// always verified, against the CA file named by CURL_CA_BUNDLE when it is set, else the system's store.
// An answer outside 2xx is a failure. abort, once true, ends a transfer under way. False with the reason
// (never naming more of url than loggableUrl does).
bool post(const QString &url, const QByteArray &body, const std::atomic<bool> &abort, QString &error);

} // namespace varnping
