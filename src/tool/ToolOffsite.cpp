/*
 * Reports on the off-site copy in two ways and can fetch a backup back from it. The summary is
 * made from the local state file and the local backups, while offsiteCopiesNow and
 * fetchFromOffsite ask the target itself. Each function reads the off-site settings afresh. The
 * two that ask the target pass a stop flag that nothing here sets, so their work runs until it
 * ends or fails.
 */
#include "ToolOffsite.h"

#include "VarnBackupCatalog.h"
#include "VarnConstants.h"
#include "VarnOffsiteRepository.h"
#include "VarnOffsiteState.h"
#include "VarnOffsiteTarget.h"
#include "VarnServerConfig.h"

#include <QDir>
#include <QFileInfo>

namespace varntool {

OffsiteSummary offsiteSummary(const QString &backupFolder, const QDateTime &now)
{
    OffsiteSummary summary;
    summary.target = VarnServerConfig().getOffsite().path;
    summary.configured = !summary.target.isEmpty();
    // Without a target the other fields keep their defaults, so callers look at configured before
    // they use the lag or the dates.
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
    // names is cleared only after the listing succeeded; on failure the caller's list is
    // unchanged.
    if (!target || !target->list(all, error))
        return false;
    names.clear();
    for (const QString &name : all) {
        // Anything on the target whose name does not parse as a finished backup's is left out.
        if (varnbackupcatalog::stampOfBackupName(name).isValid())
            names << name;
    }
    return true;
}

bool fetchFromOffsite(const QString &name, const QString &staging, QString &path, bool &notFound,
                      QString &error)
{
    // Reset first, because the failures further down that return without setting it mean that the
    // repository could not be used, not that the backup is absent.
    notFound = false;
    const VarnOffsiteSettings settings = VarnServerConfig().getOffsite();
    if (settings.path.isEmpty() || !keepsRepository(settings)) {
        notFound = true;
        error = settings.path.isEmpty()
                    ? QStringLiteral("no off-site target is set (BackUpParameters/offsitepath)")
                    : QStringLiteral("the off-site target %1 keeps plain copies, no repository; copy the "
                                     "backup back from there into the backup folder and restore it")
                          .arg(settings.path);
        return false;
    }
    VarnOffsiteRepository repository(settings, std::make_shared<std::atomic<bool>>(false));
    QStringList names;
    if (!repository.canOpen(error) || !repository.list(names, error))
        return false;
    // A name that is no finished backup's is refused even if the repository lists it; past this
    // point name is also used as a path component below staging.
    if (!varnbackupcatalog::stampOfBackupName(name).isValid() || !names.contains(name)) {
        notFound = true;
        error = QStringLiteral("the off-site repository %1 holds no complete snapshot of %2")
                    .arg(repository.repository(), name);
        return false;
    }
    // The snapshot goes into a subfolder, so that a folder backup can afterwards be renamed to its
    // own name beside it.
    const QString taken = staging + QStringLiteral("/taken");
    if (!repository.restoreInto(name, taken, error))
        return false;
    // An archive's snapshot holds its one file; a folder backup's holds the folder's content.
    const QStringList entries = QDir(taken).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Hidden entries are counted too, so a folder with anything besides the one file is not taken
    // for an archive. The isFile test sorts out a folder backup whose single entry is a folder of
    // the same name. An archive stays where it is, at staging/taken/name.
    if (entries == QStringList{name} && QFileInfo(taken + QLatin1Char('/') + name).isFile()) {
        path = taken + QLatin1Char('/') + name;
        return true;
    }
    path = staging + QLatin1Char('/') + name;
    // Both paths lie in staging, so the folder is moved by name and its files are not copied
    // again.
    if (!QDir().rename(taken, path)) {
        error = QStringLiteral("cannot rename %1 to %2").arg(taken, path);
        return false;
    }
    return true;
}

} // namespace varntool
