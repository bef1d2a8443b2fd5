#pragma once

#include <QMetaType>

namespace varncommonutils {

// The outcome of one backup attempt.
enum BKState
{
    BKFailed = 0,
    BKSuccess = 1,
    BKNoSpace = 2,
    BKNoPermission = 3,
    BKCreateDirFailed = 4,
};

} // namespace varncommonutils

Q_DECLARE_METATYPE(varncommonutils::BKState)
