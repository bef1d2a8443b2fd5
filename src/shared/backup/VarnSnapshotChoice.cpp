/*
 * Decides where a backup reads from, without side effects. The caller runs decide() with no answer
 * first; on Step::Ask it fills in the service's answer and calls again. ReasonNotice keeps the
 * last reason between calls to filter out repeats.
 */
#include "VarnSnapshotChoice.h"

#include <QStringList>

namespace varnsnapshotchoice {

namespace {

const QString kFromSnapshot = QStringLiteral("from a snapshot");
const QString kFromLive = QStringLiteral("from the live folders");

Decision live(const QString &reason)
{
    return {Step::FromLive, kFromLive, reason + QStringLiteral(": backups are made from the live folders")};
}

} // namespace

VarnSnapshotSetting settingOf(const QString &value)
{
    static const QStringList offWords{QStringLiteral("off"), QStringLiteral("false"), QStringLiteral("no"),
                                      QStringLiteral("0")};
    // The whole trimmed value must match: " Off " gives Off, "offline" gives Auto.
    return offWords.contains(value.trimmed(), Qt::CaseInsensitive) ? VarnSnapshotSetting::Off
                                                                   : VarnSnapshotSetting::Auto;
}

Decision decide(const Situation &situation)
{
    // Where there is nothing to choose, the backup is made as it always was, and nothing is said.
    if (!situation.systemOffers)
        return {Step::FromLive, QString(), QString()};
    // Tested before the rights, so a user who turned snapshots off is told that and not about a
    // privilege.
    if (situation.setting == VarnSnapshotSetting::Off)
        return live(QStringLiteral("Snapshots are off (BackUpParameters/snapshot)"));
    if (!situation.rights)
        return live(QStringLiteral("No snapshot: the program runs without the backup privilege (it needs an "
                                   "elevated administrator or a backup operator)"));
    // Reached only when nothing above settled the matter, so the service is not asked in vain.
    if (!situation.answer)
        return {Step::Ask, QString(), QString()};
    switch (*situation.answer) {
    case platform::SnapshotAnswer::Taken:
        return {Step::FromSnapshot, kFromSnapshot, QString()};
    case platform::SnapshotAnswer::NotAvailable:
        return live(QStringLiteral("No snapshot: Volume Shadow Copy is not available here (%1)")
                        .arg(situation.detail));
    case platform::SnapshotAnswer::NoRights:
        return live(
            QStringLiteral("No snapshot: Volume Shadow Copy refused the program (%1)").arg(situation.detail));
    case platform::SnapshotAnswer::Failed:
        // Leaves the switch for the return below, which also ends the function for a value outside
        // the enumerators.
        break;
    }
    return live(QStringLiteral("No snapshot: Volume Shadow Copy failed (%1)").arg(situation.detail));
}

bool ReasonNotice::isNew(const QString &reason)
{
    if (reason == last)
        return false;
    // An empty reason is stored as well, which resets the filter: the reasons A, A, empty, A give
    // true, false, false, true.
    last = reason;
    return !reason.isEmpty();
}

} // namespace varnsnapshotchoice
