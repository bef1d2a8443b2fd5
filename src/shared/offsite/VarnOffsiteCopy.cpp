#include "VarnOffsiteCopy.h"

#include "VarnBackupCatalog.h"
#include "VarnBackupInUse.h"
#include "VarnClock.h"
#include "VarnCommit.h"
#include "VarnOffsiteState.h"
#include "VarnRetentionRule.h"
#include "VarnServerSettingLog.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace {

void logWarning(const QString &text)
{
    VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL, text);
}

void save(const QString &backupFolder, const VarnOffsiteState &state)
{
    QString failure;
    if (!varnoffsitestate::write(backupFolder, state, failure))
        logWarning(QStringLiteral("off-site copy: ") + failure);
}

// The newest complete copy on the target: backup names sort by their moment.
QString newestOf(const QStringList &copies)
{
    return copies.isEmpty() ? QString() : *std::max_element(copies.begin(), copies.end());
}

// Copies backup to target under its unfinished name, checks it there and gives it its final name. A copy
// that fails half-way is removed (or left for the next round to remove).
bool copyOne(const VarnBackupEntry &backup, const QStringList &copies, VarnOffsiteTarget &target,
             QString &failure)
{
    const QString unfinished = varnoffsitecopy::unfinishedName(backup.name);
    // Local retention leaves a backup alone while it is copied.
    const VarnBackupInUse reading(backup.path);
    if (reading.isBeingRemoved() || !QFileInfo::exists(backup.path)) {
        failure = QStringLiteral("retention removes it");
        return false;
    }
    QElapsedTimer took;
    took.start();
    VARN_LOG_INFO(QStringLiteral("off-site copy of %1 to %2 begins").arg(backup.name, target.describe()));
    // The target makes each step durable its own way (a flushed folder, the remote's own commit).
    varncommit::Steps steps;
    steps.write = [&](QString &why) { return target.copyIn(backup.path, unfinished, newestOf(copies), why); };
    steps.check = [&](QString &why) { return target.verify(backup.path, unfinished, why); };
    steps.rename = [&](QString &why) { return target.rename(unfinished, backup.name, why); };
    steps.discard = [&] {
        QString why;
        if (!target.remove(unfinished, why))
            logWarning(QStringLiteral("off-site copy: %1; left for the next round").arg(why));
    };
    if (!varncommit::commit(steps, failure))
        return false;
    VARN_LOG_INFO(QStringLiteral("off-site copy of %1 to %2 verified and complete (%3 s)")
                      .arg(backup.name, target.describe())
                      .arg(took.elapsed() / 1000.0, 0, 'f', 1));
    return true;
}

// The target's retention: its days and the weeks and months it keeps.
VarnRetentionPolicy retentionOf(const VarnOffsiteSettings &settings)
{
    return {settings.days, settings.keepWeekly, settings.keepMonthly};
}

// Retention on the target: copies days old or older go, but for the newest of each kept week and month,
// only under names this program writes, never the newest copy there.
void applyRetention(const VarnOffsiteSettings &settings, const QDate &today, VarnOffsiteTarget &target,
                    QStringList &copies)
{
    QList<VarnRetentionCandidate> candidates;
    for (const QString &name : copies)
        candidates.append({name, varnbackupcatalog::stampOfBackupName(name)});
    // The newest copy by its name's moment always stays ("the newest backup").
    const QList<VarnRetentionDecision> decisions =
        varnretention::decide(candidates, today, retentionOf(settings));
    for (const VarnRetentionDecision &decision : decisions) {
        VARN_LOG_INFO(
            QStringLiteral("off-site retention: %1 on %2 %3: %4")
                .arg(decision.name, target.describe(), decision.goes ? "goes" : "stays", decision.reason));
        if (!decision.goes)
            continue;
        const QString &name = decision.name;
        QString failure;
        if (!target.remove(name, failure)) {
            logWarning(QStringLiteral("off-site retention: %1; left for the next round").arg(failure));
            continue;
        }
        copies.removeAll(name);
        VARN_LOG_INFO(QStringLiteral("off-site retention: removed %1 from %2").arg(name, target.describe()));
    }
}

} // namespace

namespace varnoffsitecopy {

QString unfinishedName(const QString &backupName)
{
    return varnbackupcatalog::unfinishedPath(backupName);
}

bool runRound(const QString &backupFolder, const VarnOffsiteSettings &settings, VarnOffsiteTarget &target,
              const QDateTime &now, const std::atomic<bool> &stop, QString &failure)
{
    VarnOffsiteState state = varnoffsitestate::readFor(backupFolder, settings.path);
    auto stopShort = [&](const QString &why) {
        failure = why;
        state.lastFailure = why;
        save(backupFolder, state);
        logWarning(QStringLiteral("off-site copy to %1 stopped: %2; the local backups stand, what is "
                                  "missing is copied after the next successful backup")
                       .arg(target.describe(), why));
        return false;
    };

    QStringList names;
    QString error;
    if (!target.open(state, now, error) || !target.list(names, error))
        return stopShort(error);
    state.lastReached = now;
    QStringList copies;
    for (const QString &name : names) {
        if (varnbackupcatalog::stampOfBackupName(name).isValid()) {
            copies << name;
        } else if (varnbackupcatalog::stampOfUnfinishedName(name).isValid()) {
            // Left by a copy that was stopped: never taken for a backup, and removed before anything else.
            if (target.remove(name, error))
                VARN_LOG_INFO(QStringLiteral("off-site copy: removed the unfinished %1 left on %2")
                                  .arg(name, target.describe()));
            else
                logWarning(QStringLiteral("off-site copy: ") + error);
        }
    }
    state.copies = copies;

    const QList<VarnBackupEntry> good = varnoffsitestate::goodBackups(backupFolder);
    // A backup the target's retention would remove at once is not copied; the newest always goes. It is
    // judged among all the target will hold, so that a copy already there that is the newest of its week
    // or month keeps an older local backup of that week or month from being copied only to go again.
    QList<VarnRetentionCandidate> onTarget;
    QStringList goodNames;
    for (const VarnBackupEntry &backup : good) {
        onTarget.append({backup.name, backup.stamp});
        goodNames << backup.name;
    }
    for (const QString &name : copies) {
        if (!goodNames.contains(name))
            onTarget.append({name, varnbackupcatalog::stampOfBackupName(name)});
    }
    const QStringList tooOld = varnretention::expiredNames(onTarget, now.date(), retentionOf(settings),
                                                           good.isEmpty() ? QString() : good.first().name);
    for (const VarnBackupEntry &backup : good) {
        if (copies.contains(backup.name) || tooOld.contains(backup.name))
            continue;
        if (stop)
            return stopShort(QStringLiteral("the program stops"));
        if (!copyOne(backup, copies, target, error))
            return stopShort(QStringLiteral("%1: %2").arg(backup.name, error));
        copies << backup.name;
        state.copies = copies;
        save(backupFolder, state);
    }

    // Only now that every good backup is verified on the target may older copies there go.
    applyRetention(settings, now.date(), target, copies);
    target.tidy(now);
    state.copies = copies;
    state.lastFailure.clear();
    save(backupFolder, state);
    VARN_LOG_INFO(QStringLiteral("off-site copy to %1 is up to date: %2 copies there")
                      .arg(target.describe())
                      .arg(copies.size()));
    return true;
}

} // namespace varnoffsitecopy

VarnOffsiteCopy::VarnOffsiteCopy(BehindNotice behind, RoundNotice roundEnded)
    : behind(std::move(behind)), roundEnded(std::move(roundEnded)), mailbox([this](Request &request) {
          round(request);
          if (this->roundEnded)
              this->roundEnded();
      })
{
}

VarnOffsiteCopy::~VarnOffsiteCopy()
{
    // A round under way stops: the program it runs is killed.
    mailbox.close(std::chrono::milliseconds(0), [this] { *stop = true; });
}

void VarnOffsiteCopy::start(const QString &backupFolder, const VarnOffsiteSettings &settings)
{
    mailbox.post(Request{backupFolder, settings});
}

void VarnOffsiteCopy::round(const Request &request)
{
    if (request.settings.path.trimmed().isEmpty())
        return;
    const QDateTime now = VarnClock::now();
    QString failure;
    std::unique_ptr<VarnOffsiteTarget> target = makeOffsiteTarget(request.settings, stop, failure);
    if (!target) {
        logWarning(
            QStringLiteral("off-site copy to %1 cannot start: %2").arg(request.settings.path, failure));
        VarnOffsiteState state = varnoffsitestate::readFor(request.backupFolder, request.settings.path);
        state.lastFailure = failure;
        save(request.backupFolder, state);
    } else {
        varnoffsitecopy::runRound(request.backupFolder, request.settings, *target, now, *stop, failure);
    }

    // The user hears of a copy that is days behind at most once a day.
    VarnOffsiteState state = varnoffsitestate::read(request.backupFolder);
    const int lag =
        varnoffsitestate::lagDays(varnoffsitestate::goodBackups(request.backupFolder), state.copies, now);
    if (lag < 1 || state.behindShownOn == now.date())
        return;
    state.behindShownOn = now.date();
    save(request.backupFolder, state);
    logWarning(QStringLiteral("The off-site copy is %1 days behind").arg(lag));
    if (behind)
        behind(lag);
}
