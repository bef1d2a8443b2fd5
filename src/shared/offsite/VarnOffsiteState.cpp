/*
 * Keeps what is known of an off-site target as a small JSON file in the backup folder, and derives
 * from it how many days the copies there lag behind. Reading is lenient: a missing or unparsable
 * file yields default fields, while writing reports why it failed. The lag compares two lists, the
 * good backups found on disk at the time of the call and the names recorded as copied, so it is
 * only as fresh as the last recorded state.
 */
#include "VarnOffsiteState.h"

#include "VarnBackupCatalog.h"
#include "VarnBackupShape.h"
#include "VarnDamageRecord.h"
#include "VarnFileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString statePath(const QString &backupFolder)
{
    return backupFolder + QLatin1Char('/') + varnoffsitestate::kFileName;
}

constexpr qint64 kDaySecs = 24 * 60 * 60;

} // namespace

namespace varnoffsitestate {

VarnOffsiteState read(const QString &backupFolder)
{
    VarnOffsiteState state;
    QFile file(statePath(backupFolder));
    if (!file.open(QIODevice::ReadOnly))
        return state;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    state.target = object.value(QStringLiteral("target")).toString();
    for (const QJsonValue &name : object.value(QStringLiteral("copies")).toArray())
        state.copies << name.toString();
    state.lastReached =
        QDateTime::fromString(object.value(QStringLiteral("lastReached")).toString(), Qt::ISODate);
    state.lastFailure = object.value(QStringLiteral("lastFailure")).toString();
    state.behindShownOn =
        QDate::fromString(object.value(QStringLiteral("behindShownOn")).toString(), Qt::ISODate);
    // A missing or non-numeric turn becomes 1, and a stored 0 or negative number is raised to 1,
    // because turns count from 1.
    state.checkTurn = qMax(1, object.value(QStringLiteral("checkTurn")).toInt(1));
    state.lastPruned =
        QDateTime::fromString(object.value(QStringLiteral("lastPruned")).toString(), Qt::ISODate);
    return state;
}

VarnOffsiteState readFor(const QString &backupFolder, const QString &target)
{
    VarnOffsiteState state = read(backupFolder);
    // Targets are compared as exact text, so the same place spelled differently also starts
    // afresh. The fresh state exists only in memory until a caller writes it.
    if (state.target != target)
        state = VarnOffsiteState{target, {}, {}, {}, state.behindShownOn, 1, {}};
    return state;
}

bool write(const QString &backupFolder, const VarnOffsiteState &state, QString &failure)
{
    // An invalid date is stored as an empty string, which reads back as invalid, so "never"
    // survives the round trip.
    const QJsonObject object{{QStringLiteral("target"), state.target},
                             {QStringLiteral("copies"), QJsonArray::fromStringList(state.copies)},
                             {QStringLiteral("lastReached"), state.lastReached.toString(Qt::ISODate)},
                             {QStringLiteral("lastFailure"), state.lastFailure},
                             {QStringLiteral("behindShownOn"), state.behindShownOn.toString(Qt::ISODate)},
                             {QStringLiteral("checkTurn"), state.checkTurn},
                             {QStringLiteral("lastPruned"), state.lastPruned.toString(Qt::ISODate)}};
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QString error;
    if (writeFileWhole(statePath(backupFolder), text, error))
        return true;
    failure = QStringLiteral("cannot write %1: %2").arg(statePath(backupFolder), error);
    return false;
}

QList<VarnBackupEntry> goodBackups(const QString &backupFolder)
{
    QList<VarnBackupEntry> good;
    for (const VarnBackupEntry &backup : varnbackupcatalog::listBackups(backupFolder)) {
        // The presence of the damage record alone rules a backup out; its content is not read
        // here.
        const bool damaged = QFileInfo::exists(backup.path + QLatin1Char('/') + varndamagerecord::kFileName);
        if (!damaged && varnbackupshape::problemsOf(backup.path).isEmpty())
            good << backup;
    }
    return good;
}

int lagDays(const QList<VarnBackupEntry> &good, const QStringList &onTarget, const QDateTime &now)
{
    // The emptiness test must come first, since first() and last() need at least one entry.
    if (good.isEmpty() || onTarget.contains(good.first().name))
        return 0;
    // good is newest first: the first one on the target is the newest there.
    QDateTime since = good.last().stamp;
    // With good backups of the 10th, 8th and 5th and only the 8th on the target, the lag on the
    // 12th at the same hour is 4 days; with none there, since stays at the 5th and the lag is 7.
    for (const VarnBackupEntry &backup : good) {
        if (onTarget.contains(backup.name)) {
            since = backup.stamp;
            break;
        }
    }
    // Division rounds down, so 47 hours count as 1 day. A stamp later than now gives a negative
    // span, which becomes 0.
    return static_cast<int>(qMax<qint64>(0, since.secsTo(now) / kDaySecs));
}

} // namespace varnoffsitestate

int offsiteLagDays(const QString &backupFolder, const QString &target, const QDateTime &now)
{
    if (target.isEmpty())
        return 0;
    return varnoffsitestate::lagDays(varnoffsitestate::goodBackups(backupFolder),
                                     varnoffsitestate::readFor(backupFolder, target).copies, now);
}
