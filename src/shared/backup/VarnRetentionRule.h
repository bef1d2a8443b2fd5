#pragma once
// Which backups retention removes, for the local backup folder and an off-site target alike: a backup whose
// name's date lies the retention number of days or more before today goes, except the one that always
// stays. A backup dated after today never goes by its age: a clock set back (a dead CMOS battery, a wrong
// time server) would otherwise make every good backup look old; it stays until the clock reaches its age.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

struct VarnRetentionCandidate
{
    QString name;    // the backup's name
    QDateTime stamp; // the moment in its name; an invalid one never goes
};

namespace varnretention {

// The names of the backups that go, in the order given. The backup named kept stays; when kept is empty or
// names none of them, the newest by its stamp stays instead (the first of equals, in the order given).
// datedAhead, when given, is told the names dated after today.
QStringList expiredNames(const QList<VarnRetentionCandidate> &backups, const QDate &today, int days,
                         const QString &kept = QString(), QStringList *datedAhead = nullptr);

} // namespace varnretention
