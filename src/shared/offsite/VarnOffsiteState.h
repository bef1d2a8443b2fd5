#pragma once
// What the off-site copy knows of its target, kept in the file ".varn-offsite" in the backup folder (the
// name is no backup's, so retention and `list` pass it by): the target, the backups on it when it was last
// reached, when that was, why the last round did not finish, and the day the user was last told that the
// copy is behind. `status`, the message box and the metrics read it without reaching the target.

#include "VarnBackupCatalog.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

struct VarnOffsiteState
{
    QString target;        // the target as the settings named it
    QStringList copies;    // the backup names that are complete and verified on the target
    QDateTime lastReached; // the last time the target was listed; invalid: never
    QString lastFailure;   // why the last round stopped short; empty when it finished
    QDate behindShownOn;   // the day the user was last told the copy is behind
    // A repository target: the part of its packs the next check reads back ("K" of restic's
    // --read-data-subset=K/N, from 1), and when the space of forgotten snapshots was last freed.
    int checkTurn = 1;
    QDateTime lastPruned;
};

namespace varnoffsitestate {

inline const QString kFileName = QStringLiteral(".varn-offsite");

// The state kept for backupFolder; an empty state when there is none or it cannot be read.
VarnOffsiteState read(const QString &backupFolder);
// The state kept for backupFolder when it is of target; otherwise an empty state of target (what was kept
// of another target says nothing about this one), with the day the user was last told.
VarnOffsiteState readFor(const QString &backupFolder, const QString &target);
// Writes the state for backupFolder (write, then rename). False with the reason.
bool write(const QString &backupFolder, const VarnOffsiteState &state, QString &failure);

// The good backups of backupFolder, newest first: complete by their shape and never found damaged by
// verify. Only these are copied away.
QList<VarnBackupEntry> goodBackups(const QString &backupFolder);
// Whole days since the newest good backup that is on the target was made, when a newer good backup is
// not on it; 0 when the newest good backup is there (or there is none). With nothing on the target, the
// days since the oldest good backup was made.
int lagDays(const QList<VarnBackupEntry> &good, const QStringList &onTarget, const QDateTime &now);

} // namespace varnoffsitestate

// The off-site lag of the backups in backupFolder onto target at now, from the state kept for that target;
// 0 when no target is set (target empty).
int offsiteLagDays(const QString &backupFolder, const QString &target, const QDateTime &now);
