#pragma once
// The outcome of a step of a backup attempt: its state and, unless it succeeded, why in words. The same
// reason reaches the log, the user's message box and the monitoring ping.

#include "BKState.h"

#include <QMetaType>
#include <QString>

struct VarnOutcome
{
    varncommonutils::BKState state = varncommonutils::BKSuccess;
    QString reason; // what failed and why; empty for a success

    bool succeeded() const { return state == varncommonutils::BKSuccess; }

    static VarnOutcome success() { return {}; }
    static VarnOutcome failure(varncommonutils::BKState state, const QString &reason)
    {
        return {state, reason};
    }
};

Q_DECLARE_METATYPE(VarnOutcome)
