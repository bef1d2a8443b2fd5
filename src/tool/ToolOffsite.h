#pragma once
// The off-site copy as the tool shows it: `status` reads what the program kept of its last round (no
// network), `list` asks the target itself which backups it holds.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace varntool {

struct OffsiteSummary
{
    bool configured = false; // BackUpParameters/offsitepath is set
    QString target;
    int lagDays = 0;       // whole days the copy is behind
    QString lastFailure;   // why the last round stopped short; empty when it finished
    QDateTime lastReached; // invalid: the target was never reached
};

// The off-site copy of the backups in backupFolder at now, from the program's state file.
OffsiteSummary offsiteSummary(const QString &backupFolder, const QDateTime &now);
// The status line "Off-site copy: ..." of a configured target (without the label).
QString offsiteStatusText(const OffsiteSummary &summary);
// The complete backup names on the configured target, listed now. False with the reason when no target is
// set or it cannot be reached.
bool offsiteCopiesNow(QStringList &names, QString &error);
// Takes the backup name out of the configured off-site repository into the empty folder staging; path: the
// backup there (its folder, or its archive file). False with the reason; notFound tells a repository that
// holds no snapshot of name (or no repository kept there) from one that failed.
bool fetchFromOffsite(const QString &name, const QString &staging, QString &path, bool &notFound,
                      QString &error);

} // namespace varntool
