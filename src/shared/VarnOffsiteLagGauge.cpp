#include "VarnOffsiteLagGauge.h"

#include "VarnConstants.h"
#include "VarnUtils.h"

int offsiteLagGauge()
{
    const QString target = VarnUtils::getInstance()
                               ->getConfigValue(varnconst::kBackUpParameters, QStringLiteral("offsitepath"))
                               .toString();
    if (target.trimmed().isEmpty())
        return 0;
    // Until the off-site copy records its progress, a set target reports no lag.
    return 0;
}
