#include "StatusPerfData.h"

#include <QStringList>

namespace varntool {

namespace {

// The age thresholds of the status line: a warning from two days, critical from seven.
constexpr qint64 kAgeWarningSecs = 2 * 24 * 60 * 60;
constexpr qint64 kAgeCriticalSecs = 7 * 24 * 60 * 60;

} // namespace

QString statusPerfData(const StatusFigures &figures)
{
    // QString::number never uses a locale.
    QStringList items;
    if (figures.ageSecs >= 0) {
        items << QStringLiteral("age=%1s;%2;%3;0;")
                     .arg(QString::number(figures.ageSecs), QString::number(kAgeWarningSecs),
                          QString::number(kAgeCriticalSecs));
        items << QStringLiteral("size=%1B;;;0;").arg(QString::number(figures.sizeBytes));
    }
    items << QStringLiteral("free=%1B;;;0;").arg(QString::number(figures.freeBytes));
    items << QStringLiteral("offsite_lag=%1;1;7;0;").arg(QString::number(figures.offsiteLagDays));
    return items.join(QLatin1Char(' '));
}

} // namespace varntool
