/*
 * Checks the configured target first, so without one the lag is never calculated.
 */
#include "VarnOffsiteLagGauge.h"

#include "VarnOffsiteState.h"
#include "VarnServerConfig.h"

int offsiteLagGauge(const QString &backupFolder, const QDateTime &now)
{
    if (VarnServerConfig().getOffsite().path.isEmpty())
        return 0;
    return offsiteLagDays(backupFolder, now);
}
