#include "VarnRetentionRule.h"

namespace {

// The index of the backup that stays: kept's, or else the newest's; -1 when there are none.
int stayingIndex(const QList<VarnRetentionCandidate> &backups, const QString &kept)
{
    for (int i = 0; i < backups.size(); ++i) {
        if (!kept.isEmpty() && backups.at(i).name == kept)
            return i;
    }
    int newest = -1;
    for (int i = 0; i < backups.size(); ++i) {
        if (newest < 0 || backups.at(i).stamp > backups.at(newest).stamp)
            newest = i;
    }
    return newest;
}

} // namespace

namespace varnretention {

QStringList expiredNames(const QList<VarnRetentionCandidate> &backups, const QDate &today, int days,
                         const QString &kept, QStringList *datedAhead)
{
    const int stays = stayingIndex(backups, kept);
    QStringList expired;
    for (int i = 0; i < backups.size(); ++i) {
        const QDateTime &stamp = backups.at(i).stamp;
        if (!stamp.isValid())
            continue;
        const qint64 age = stamp.date().daysTo(today);
        if (age < 0) {
            if (datedAhead)
                *datedAhead << backups.at(i).name;
            continue;
        }
        if (i != stays && age >= days)
            expired << backups.at(i).name;
    }
    return expired;
}

} // namespace varnretention
