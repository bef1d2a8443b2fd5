#pragma once
// Holds VarnClock at one moment while the object lives, so date decisions see that "now".

#include "VarnClock.h"

class FixedClock
{
public:
    explicit FixedClock(const QDateTime &now) { VarnClock::setFixedNow(now); }
    ~FixedClock() { VarnClock::clearFixedNow(); }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
};
