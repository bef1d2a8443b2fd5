#pragma once
// The one source of "now" for every date decision (planned minute, last success, backup names,
// retention age). Unit tests set it by hand; the running program reads the system clock.

#include <QDateTime>

class VarnClock
{
public:
    static QDateTime now();
    static QDate today() { return now().date(); }

    // Test seam: while set, now() returns this moment instead of the local time.
    static void setFixedNow(const QDateTime &moment);
    static void clearFixedNow();
};
