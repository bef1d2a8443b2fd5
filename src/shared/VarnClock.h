#pragma once
// The one source of "now" for every date decision (planned minute, last success, backup names,
// retention age). Unit tests set it by hand; the running program reads the system clock.

#include <QDateTime>

class VarnClock
{
public:
    static QDateTime now();
    static QDate today() { return now().date(); }

    // Called first thing in main(), before any thread starts: without TZ the C library looks at
    // /etc/localtime again at every time conversion, and libzip converts the time of every entry as it
    // opens or writes an archive (a tenth of a second per opening of 20,000 entries, a quarter of an
    // unchanged archive's time with 100,000). Sets the same zone, read once; a TZ given is kept.
    static void readTimeZoneOnce();

    // Test seam: while set, now() returns this moment instead of the local time.
    static void setFixedNow(const QDateTime &moment);
    static void clearFixedNow();
};
