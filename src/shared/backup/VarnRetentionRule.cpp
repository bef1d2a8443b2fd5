/*
 * Decides from names and dates alone which backups go, and gives a reason for each decision.
 * decide() first works out, over the whole list, the index of the backup that stays and the newest
 * backup of each kept week and month. It then tests every backup against the reasons to stay in a
 * fixed order, and one that meets none of them goes. expiredNames filters those same decisions, so
 * the two cannot disagree. Indexes into the given list tie the parts together, so equal names or
 * stamps cause no mix-up.
 */
#include "VarnRetentionRule.h"

#include <QMap>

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
        // The strict comparison lets the first of equal stamps win.
        if (newest < 0 || backups.at(i).stamp > backups.at(newest).stamp)
            newest = i;
    }
    return newest;
}

QString daysText(qint64 days)
{
    return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
}

// A calendar period (an ISO week or a month) is named by its first day.
QDate mondayOf(const QDate &date)
{
    // dayOfWeek runs from 1 for Monday to 7 for Sunday. Thursday 2026-12-03 gives 1 - 4 = -3 days,
    // which is Monday 2026-11-30.
    return date.addDays(1 - date.dayOfWeek());
}

QDate firstOfMonth(const QDate &date)
{
    return QDate(date.year(), date.month(), 1);
}

// For each period from oldest to current (periods named by their first day, as periodOf names them), the
// index of its newest backup (the first of equals, in the order given).
QMap<QDate, int> newestInPeriods(const QList<VarnRetentionCandidate> &backups,
                                 QDate (*periodOf)(const QDate &), const QDate &oldest, const QDate &current)
{
    QMap<QDate, int> newest;
    for (int i = 0; i < backups.size(); ++i) {
        const QDateTime &stamp = backups.at(i).stamp;
        if (!stamp.isValid())
            continue;
        const QDate period = periodOf(stamp.date());
        // Both ends are included. The dates compared are first days of periods, so a backup from
        // the middle of the oldest period still counts.
        if (period < oldest || period > current)
            continue;
        const auto found = newest.constFind(period);
        // Every backup in the period competes, also one that stays for another reason, such as its
        // age. An older backup of the same week or month then gets no place.
        if (found == newest.constEnd() || stamp > backups.at(found.value()).stamp)
            newest.insert(period, i);
    }
    return newest;
}

// The newest backup of each of the last `count` ISO weeks, today's week the first of them.
QMap<QDate, int> newestOfKeptWeeks(const QList<VarnRetentionCandidate> &backups, const QDate &today,
                                   int count)
{
    if (count <= 0)
        return {};
    const QDate current = mondayOf(today);
    // With count 4 and today 2026-12-03, current is 2026-11-30 and the oldest Monday is 21 days
    // earlier, 2026-11-09. The product is taken in 64 bits so that a huge count cannot overflow.
    return newestInPeriods(backups, mondayOf, current.addDays(-7 * (qint64(count) - 1)), current);
}

// The newest backup of each of the last `count` calendar months, today's month the first of them.
QMap<QDate, int> newestOfKeptMonths(const QList<VarnRetentionCandidate> &backups, const QDate &today,
                                    int count)
{
    if (count <= 0)
        return {};
    const QDate current = firstOfMonth(today);
    // With count 3 in December 2026 the oldest month is 2026-10-01. Starting from the first of a
    // month, addMonths never has to shorten the day.
    return newestInPeriods(backups, firstOfMonth, current.addMonths(-(count - 1)), current);
}

} // namespace

namespace varnretention {

QString isoWeekText(const QDate &date)
{
    int year = 0;
    // weekNumber also fills in the ISO year: 2027-01-01 gives 2026-W53.
    const int week = date.weekNumber(&year);
    return QStringLiteral("%1-W%2").arg(year).arg(week, 2, 10, QLatin1Char('0'));
}

QList<VarnRetentionDecision> decide(const QList<VarnRetentionCandidate> &backups, const QDate &today,
                                    const VarnRetentionPolicy &policy, const QString &kept)
{
    const int stays = stayingIndex(backups, kept);
    const QMap<QDate, int> weeks = newestOfKeptWeeks(backups, today, policy.keepWeekly);
    const QMap<QDate, int> months = newestOfKeptMonths(backups, today, policy.keepMonthly);
    const bool keepsPeriods = policy.keepWeekly > 0 || policy.keepMonthly > 0;

    QList<VarnRetentionDecision> decisions;
    for (int i = 0; i < backups.size(); ++i) {
        VarnRetentionDecision decision;
        decision.name = backups.at(i).name;
        const QDateTime &stamp = backups.at(i).stamp;
        // Whole calendar days, the time of day ignored. With 7 days, a backup dated 6 days ago is
        // within them and one dated 7 days ago is not.
        const qint64 age = stamp.isValid() ? stamp.date().daysTo(today) : 0;
        if (!stamp.isValid()) {
            decision.reason = QStringLiteral("no date in its name");
        } else if (age < 0) {
            decision.reason = QStringLiteral("dated after today");
            decision.datedAhead = true;
        } else if (age < policy.days) {
            decision.reason = QStringLiteral("within %1").arg(daysText(policy.days));
        } else if (i == stays) {
            const bool justMade = !kept.isEmpty() && decision.name == kept;
            decision.reason =
                justMade ? QStringLiteral("the backup just made") : QStringLiteral("the newest backup");
        } else {
            const QDate date = stamp.date();
            // The default of -1 matches no index, so a period that is not kept never holds a
            // backup back. One backup can be the newest of both: 2026-11-30 may give "the newest
            // of week 2026-W49 and of 2026-11".
            if (weeks.value(mondayOf(date), -1) == i)
                decision.keptWeek = isoWeekText(date);
            if (months.value(firstOfMonth(date), -1) == i)
                decision.keptMonth = date.toString(QStringLiteral("yyyy-MM"));
            QStringList of;
            if (!decision.keptWeek.isEmpty())
                of << QStringLiteral("week ") + decision.keptWeek;
            if (!decision.keptMonth.isEmpty())
                of << decision.keptMonth;
            if (!of.isEmpty()) {
                decision.reason = QStringLiteral("the newest of ") + of.join(QStringLiteral(" and of "));
            } else {
                // With today 2026-12-03, 7 days and 4 weeks kept, backups of 2026-11-16 and
                // 2026-11-18 share week 47. If neither is the one that always stays, the later is
                // kept and the earlier goes as 17 days old.
                decision.goes = true;
                decision.reason =
                    QStringLiteral("%1 old, not within %2").arg(daysText(age), daysText(policy.days));
                if (keepsPeriods)
                    decision.reason += QStringLiteral(" and not the newest of a kept week or month");
            }
        }
        decisions.append(decision);
    }
    return decisions;
}

QStringList expiredNames(const QList<VarnRetentionCandidate> &backups, const QDate &today,
                         const VarnRetentionPolicy &policy, const QString &kept)
{
    QStringList expired;
    for (const VarnRetentionDecision &decision : decide(backups, today, policy, kept)) {
        if (decision.goes)
            expired << decision.name;
    }
    return expired;
}

} // namespace varnretention
