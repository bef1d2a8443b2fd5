#include "VarnBackupPlan.h"
#include "VarnConstants.h"


namespace varnbackupplan {

QTime parsePlannedTime(const QString &text)
{
    const QTime exact = QTime::fromString(text, varnconst::kTimeFormat);
    if (exact.isValid())
        return exact;
    return QTime::fromString(text, QStringLiteral("h:mm"));
}

QTime plannedMinuteOn(const QDate &day, const QTime &planned)
{
    if (!planned.isValid())
        return {};
    const QTime minute(planned.hour(), planned.minute());
    // A local time inside the gap of a jump forward makes no valid moment; the gap ends on a later
    // minute of the same day.
    for (QTime candidate = minute; candidate.isValid() && candidate >= minute;
         candidate = candidate.addSecs(60)) {
        if (QDateTime(day, candidate).isValid())
            return candidate;
    }
    return minute;
}

QDateTime minuteOf(const QDateTime &now)
{
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()));
}

} // namespace varnbackupplan
