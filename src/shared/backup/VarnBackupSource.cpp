/*
 * Chooses the folders one backup reads and holds the snapshot behind them, if there is one. The
 * constructor puts the setting, the system's offer and the rights into a Situation, lets decide()
 * pick a step, and asks for a snapshot only on Step::Ask. The outcome goes back through decide(),
 * whose second decision settles which paths end up in where.
 */
#include "VarnBackupSource.h"

#include "Snapshot.h"
#include "VarnNativePath.h"
#include "VarnServerSettingLog.h"
#include "VarnTreeCopy.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// One per program run: the reason for reading the live folders is said when it first appears or changes.
void sayOnce(const QString &reason)
{
    // Shared by every backup of the process, so the lock covers the notice's check.
    static QMutex lock;
    static varnsnapshotchoice::ReasonNotice notice;
    QMutexLocker locked(&lock);
    if (notice.isNew(reason))
        VARN_LOG_INFO(reason);
}

QString volumeList(const platform::VolumeSnapshot &snapshot)
{
    QStringList volumes;
    for (const platform::NativeString &volume : snapshot.volumes())
        volumes << displayName(volume);
    return volumes.join(QStringLiteral(", "));
}

} // namespace

VarnBackupSource::VarnBackupSource(const VarnBackupAttempt &attempt) : where(attempt.server)
{
    using namespace varnsnapshotchoice;
    Situation situation;
    situation.setting = attempt.settings.snapshot;
    situation.systemOffers = platform::systemOffersSnapshots();
    // Rights are queried only where the system offers snapshots.
    situation.rights = situation.systemOffers && platform::holdsSnapshotRights();
    Decision decision = decide(situation);
    if (decision.step == Step::Ask) {
        platform::SnapshotAnswer answer = platform::SnapshotAnswer::Failed;
        std::string detail;
        snapshot = platform::takeSnapshot({native(where.serverFolder), native(where.projectsFolder)}, answer,
                                          detail);
        situation.answer = answer;
        situation.detail = QString::fromStdString(detail);
        decision = decide(situation);
    }
    sayOnce(decision.reason);

    QString volumes;
    if (decision.step == Step::FromSnapshot && snapshot) {
        // The shadows follow the order requested above: 0 is the server folder, 1 the projects.
        // databaseFolder must take the live server path before serverFolder is overwritten.
        const std::vector<platform::NativeString> &shadows = snapshot->shadowFolders();
        where.databaseFolder = where.serverFolder;
        where.serverFolder = displayName(shadows.at(0));
        where.projectsFolder = displayName(shadows.at(1));
        volumes = QStringLiteral(" of ") + volumeList(*snapshot);
    } else {
        snapshot.reset();
    }
    if (!decision.way.isEmpty())
        VARN_LOG_INFO(
            QStringLiteral("backup %1 is made %2%3").arg(attempt.backupPath, decision.way, volumes));
}

// Defined here because unique_ptr needs the complete VolumeSnapshot to delete it.
VarnBackupSource::~VarnBackupSource() = default;
