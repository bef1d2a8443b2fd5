#include "ToolOffsite.h"

#include "VarnBackupCatalog.h"
#include "VarnConstants.h"
#include "VarnOffsiteState.h"
#include "VarnOffsiteTarget.h"
#include "VarnServerConfig.h"

namespace varntool {

OffsiteSummary offsiteSummary(const QString &backupFolder, const QDateTime &now)
{
    OffsiteSummary summary;
    summary.target = VarnServerConfig().getOffsite().path;
    summary.configured = !summary.target.isEmpty();
    if (!summary.configured)
        return summary;
    const VarnOffsiteState state = varnoffsitestate::readFor(backupFolder, summary.target);
    summary.lagDays =
        varnoffsitestate::lagDays(varnoffsitestate::goodBackups(backupFolder), state.copies, now);
    summary.lastFailure = state.lastFailure;
    summary.lastReached = state.lastReached;
    return summary;
}

QString offsiteStatusText(const OffsiteSummary &summary)
{
    QString text =
        QStringLiteral("%1, %2 day(s) behind, last reached %3")
            .arg(summary.target)
            .arg(summary.lagDays)
            .arg(summary.lastReached.isValid() ? summary.lastReached.toString(varnconst::kDateTimeFormat)
                                               : QStringLiteral("never"));
    if (!summary.lastFailure.isEmpty())
        text += QStringLiteral("; the last copy stopped: ") + summary.lastFailure;
    return text;
}

bool offsiteCopiesNow(QStringList &names, QString &error)
{
    const VarnOffsiteSettings settings = VarnServerConfig().getOffsite();
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    const std::unique_ptr<VarnOffsiteTarget> target = makeOffsiteTarget(settings, stop, error);
    QStringList all;
    if (!target || !target->list(all, error))
        return false;
    names.clear();
    for (const QString &name : all) {
        if (varnbackupcatalog::stampOfBackupName(name).isValid())
            names << name;
    }
    return true;
}

} // namespace varntool
