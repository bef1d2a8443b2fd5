#pragma once
// Which backups retention removes, for the local backup folder and an off-site target alike: a backup whose
// name's date lies the retention number of days or more before today goes, unless it is the newest backup
// of one of the kept weeks or months, or the one that always stays. A backup dated after today never goes
// by its age: a clock set back (a dead CMOS battery, a wrong time server) would otherwise make every good
// backup look old; it stays until the clock reaches its age.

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

struct VarnRetentionPolicy
{
    int days = 0; // backups this many days old or older go, but for those kept below
    // The newest backup of each of the last keepWeekly ISO weeks (today's week the first of them) stays,
    // and so does the newest of each of the last keepMonthly calendar months. 0 or less: none.
    int keepWeekly = 0;
    int keepMonthly = 0;
};

// What the rule says of one backup, and why.
struct VarnRetentionDecision
{
    QString name;
    bool goes = false;
    QString reason;    // "within 7 days", "the newest of week 2026-W49", "dated after today", ...
    QString keptWeek;  // "2026-W49" when it stays as the newest of a kept week (beyond the days); else empty
    QString keptMonth; // "2026-11" likewise for a kept month
    bool datedAhead = false;
};

namespace varnretention {

// One decision for each backup, in the order given. The backup named kept stays; when kept is empty or
// names none of them, the newest by its stamp stays instead (the first of equals, in the order given).
QList<VarnRetentionDecision> decide(const QList<VarnRetentionCandidate> &backups, const QDate &today,
                                    const VarnRetentionPolicy &policy, const QString &kept = QString());

// The names of the backups that go, in the order given, as decide() says.
QStringList expiredNames(const QList<VarnRetentionCandidate> &backups, const QDate &today,
                         const VarnRetentionPolicy &policy, const QString &kept = QString());

// "2026-W49": the ISO week of date, with its ISO year (which differs from the calendar year around New
// Year).
QString isoWeekText(const QDate &date);

} // namespace varnretention
