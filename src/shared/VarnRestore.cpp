// The restore operation of the backup worker: check the backup, write its items, and, into the server
// data folder, swap them with the current items so that nothing is lost on any way out.

#include "VarnBackupAndRestore.h"

#include "AutoBackupConstants.h"
#include "ServiceState.h"
#include "VarnBackupVerifier.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnRestoreWriter.h"
#include "VarnServerConfig.h"
#include "VarnUtils.h"

#include <QDir>
#include <QFileInfo>

namespace {

// SQLite's files beside the database: a journal or write-ahead log left beside a replaced database
// would be applied to it, so they go aside with it and are not put back.
const QStringList kDatabaseSideSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm"),
                                        QStringLiteral("-journal")};

struct Move
{
    QString from;
    QString to;
};

bool isEmptyOrMissing(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return true;
    return info.isDir() && !info.isSymLink() &&
           QDir(folder)
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty();
}

// Undoes moves, latest first.
void moveBack(const QList<Move> &moves)
{
    for (auto move = moves.crbegin(); move != moves.crend(); ++move)
        QDir().rename(move->to, move->from);
}

// The place of each item in the running server.
QString livePath(const QString &item)
{
    if (item == QLatin1String("projects"))
        return VarnServerConfig().getProjectsPath();
    return VarnUtils::getServerPath() + varnconst::kSeparator + item;
}

} // namespace

int VarnBackupAndRestore::restore()
{
    restoreText.clear();
    setAsidePath.clear();
    const QString backupPath = archivePath;
    if (!QFileInfo::exists(backupPath)) {
        restoreText = QStringLiteral("there is no backup at %1").arg(backupPath);
        return RestoreNotFound;
    }
    const VarnVerifyResult check = VarnBackupVerifier().verify(backupPath);
    if (!check.isWhole()) {
        restoreText =
            QStringLiteral("the backup is damaged (%1); nothing was restored").arg(check.firstProblem());
        return RestoreDamaged;
    }

    if (!restoreTarget.isEmpty()) {
        if (!isEmptyOrMissing(restoreTarget) || !QDir().mkpath(restoreTarget)) {
            restoreText = QStringLiteral("%1 is not an empty folder").arg(restoreTarget);
            return RestoreTargetNotEmpty;
        }
        const VarnRestoreWrite written = varnrestore::writeItems(backupPath, restoreTarget);
        if (!written.ok) {
            // The folder was empty: what is in it now is a part of the backup only.
            QDir(restoreTarget).removeRecursively();
            QDir().mkpath(restoreTarget);
            restoreText = written.error;
            return RestoreWriteFailed;
        }
        restoreText = QStringLiteral("restored into %1").arg(restoreTarget);
        return RestoreDone;
    }

    // The server must not be using its data while it is swapped.
    const int service = platform::queryServiceState(autobackupconst::kWebServiceName.toStdString());
    if (service == platform::ServiceRunning) {
        restoreText = QStringLiteral("the web service %1 is running").arg(autobackupconst::kWebServiceName);
        return RestoreServiceRunning;
    }
    if (service == platform::ServiceUnknown) {
        restoreText = QStringLiteral("cannot tell whether the web service %1 is running")
                          .arg(autobackupconst::kWebServiceName);
        return RestoreServiceUnknown;
    }

    // Written beside the items they replace, so that each is put in place by one rename.
    const QString server = VarnUtils::getServerPath();
    const QString stamp = VarnClock::now().toString(autobackupconst::kDateTimeFormat);
    const QString staging = server + QStringLiteral("/RestoreInProgress-") + stamp;
    if (!QDir().mkdir(staging)) {
        restoreText = QStringLiteral("cannot create the folder %1").arg(staging);
        return RestoreWriteFailed;
    }
    const VarnRestoreWrite written = varnrestore::writeItems(backupPath, staging);
    if (!written.ok) {
        QDir(staging).removeRecursively();
        restoreText = written.error;
        return RestoreWriteFailed;
    }

    // Taken once: looking the projects folder up makes it when it is missing, which must not happen
    // between moving it aside and moving the restored one into place.
    QStringList live;
    for (const QString &item : varnrestore::itemNames())
        live << livePath(item);

    const QString aside = server + QStringLiteral("/BeforeRestore-") + stamp;
    QList<Move> setAside;
    auto moveAside = [&](const QString &from, const QString &name) {
        if (!QFileInfo(from).exists() && !QFileInfo(from).isSymLink())
            return true;
        if (!QFileInfo::exists(aside) && !QDir().mkdir(aside))
            return false;
        const Move move{from, aside + QLatin1Char('/') + name};
        if (!QDir().rename(move.from, move.to))
            return false;
        setAside << move;
        return true;
    };
    bool asideOk = true;
    const QStringList items = varnrestore::itemNames();
    for (int i = 0; i < items.size(); ++i) {
        asideOk = asideOk && moveAside(live.at(i), items.at(i));
        if (items.at(i) == varnconst::kServerDbName) {
            for (const QString &suffix : kDatabaseSideSuffixes)
                asideOk = asideOk && moveAside(live.at(i) + suffix, items.at(i) + suffix);
        }
    }
    if (!asideOk) {
        moveBack(setAside);
        QDir(aside).rmdir(aside);
        QDir(staging).removeRecursively();
        restoreText = QStringLiteral("cannot move the current items aside into %1").arg(aside);
        return RestoreSetAsideFailed;
    }

    QList<Move> placed;
    for (int i = 0; i < items.size(); ++i) {
        const Move move{staging + QLatin1Char('/') + items.at(i), live.at(i)};
        if (!QFileInfo::exists(move.from))
            continue;
        if (!QDir().rename(move.from, move.to)) {
            moveBack(placed);
            moveBack(setAside);
            QDir(aside).rmdir(aside);
            QDir(staging).removeRecursively();
            restoreText = QStringLiteral("cannot move %1 into place").arg(move.to);
            return RestoreMoveFailed;
        }
        placed << move;
    }
    QDir(staging).removeRecursively();
    if (!setAside.isEmpty())
        setAsidePath = aside;
    restoreText =
        setAsidePath.isEmpty()
            ? QStringLiteral("restored into %1").arg(server)
            : QStringLiteral("restored into %1; the items it replaced are in %2").arg(server, aside);
    return RestoreDone;
}
