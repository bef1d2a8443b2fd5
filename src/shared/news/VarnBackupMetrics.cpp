/*
 * Turns one set of backup figures into the text that a Prometheus scraper reads. text() appends
 * one metric after another to a single byte array, with gauge() writing the plain ones. The
 * failure reason is the exception: it needs a label, so its lines are put together by hand with
 * labelValue() escaping the text. Nothing here touches a file or keeps state.
 */
#include "VarnBackupMetrics.h"

namespace varnmetrics {

namespace {

// Appends three lines: HELP, TYPE, then the sample, such as "name 5". help and value go in
// unescaped, so neither may hold a line end.
void gauge(QByteArray &out, const char *name, const char *help, const QByteArray &value)
{
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + " gauge\n";
    out += QByteArray(name) + ' ' + value + '\n';
}

// A label value in the text format: backslash, double quote and line end escaped.
QByteArray labelValue(const QString &text)
{
    QByteArray out;
    // Going byte by byte is sound in UTF-8, where no byte of a multi-byte character equals an
    // ASCII one. The reason a"b comes out as a\"b.
    for (const char c : text.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

QByteArray unixSeconds(const QDateTime &moment)
{
    // An invalid moment becomes 0, so the series stays present even before any success.
    return QByteArray::number(moment.isValid() ? moment.toSecsSinceEpoch() : 0);
}

} // namespace

QByteArray text(const VarnBackupFigures &figures)
{
    // QByteArray::number never uses a locale.
    QByteArray out;
    gauge(out, "varn_backup_last_success_timestamp_seconds",
          "When the last successful backup ended, in unix time (0: none recorded).",
          unixSeconds(figures.lastSuccess));
    gauge(out, "varn_backup_last_attempt_success",
          "Whether the last backup attempt succeeded (1) or failed (0).",
          figures.lastAttemptSucceeded ? "1" : "0");
    gauge(out, "varn_backup_last_attempt_end_timestamp_seconds",
          "When the last backup attempt ended, in unix time.", unixSeconds(figures.lastAttemptEnd));
    gauge(out, "varn_backup_last_attempt_duration_seconds", "How long the last backup attempt took.",
          QByteArray::number(figures.lastAttemptDurationSecs));
    gauge(out, "varn_backup_last_attempt_size_bytes",
          "The size of the last attempt's backup (0 when it failed).",
          QByteArray::number(figures.lastAttemptSizeBytes));
    // The reason sits in the label and the value is a constant 1. After a success the whole series
    // is absent, so an alert on its presence ends by itself.
    if (!figures.lastAttemptFailure.isEmpty()) {
        const char *name = "varn_backup_last_attempt_failure_info";
        out += QByteArray("# HELP ") + name + " Why the last backup attempt failed, in its reason label.\n";
        out += QByteArray("# TYPE ") + name + " gauge\n";
        out += QByteArray(name) + "{reason=\"" + labelValue(figures.lastAttemptFailure) + "\"} 1\n";
    }
    gauge(out, "varn_backup_offsite_lag_days",
          "Days the off-site copy is behind the newest local backup (0 without an off-site target).",
          QByteArray::number(figures.offsiteLagDays));
    gauge(out, "varn_backup_folder_free_bytes", "Free bytes on the disk of the backup folder.",
          QByteArray::number(figures.backupFolderFreeBytes));
    return out;
}

} // namespace varnmetrics
