#pragma once
// Reading the planned time of day, and the minute in which it falls on a given day.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace varnbackupplan {

// The planned time from its setting: "hh:mm", or an hour of one digit ("7:30" is 07:30). Invalid for
// any other text.
QTime parsePlannedTime(const QString &text);

// The minute in which the planned time falls on day: the planned time itself, or, where the clocks
// jump forward past it that day, the first minute after the jump. Invalid when planned is invalid.
QTime plannedMinuteOn(const QDate &day, const QTime &planned);

// now, cut to its minute: the key of one planned minute.
QDateTime minuteOf(const QDateTime &now);

} // namespace varnbackupplan
