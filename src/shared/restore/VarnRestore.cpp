#include "VarnRestore.h"

#include "ServiceState.h"
#include "VarnBackupInUse.h"
#include "VarnBackupItems.h"
#include "VarnBackupSettings.h"
#include "VarnBackupVerifier.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnPathPlace.h"
#include "VarnPgTablespaces.h"
#include "VarnRestoreJournal.h"
#include "VarnRestoreSelection.h"
#include "VarnRestoreWriter.h"
#include "VarnUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>

namespace {

// SQLite's files beside the database: a journal or write-ahead log left beside a replaced database
// would be applied to it, so they go aside with it and are not put back.
const QStringList kDatabaseSideSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm"),
                                        QStringLiteral("-journal")};

using Move = VarnRestoreMove;

// Beside the items of a restore into a folder of its own: the restored cluster's tablespaces.
const QString kTablespacesBeside = QStringLiteral("pgsql-tablespaces");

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

// The free space of the volume of folder, or of its nearest existing parent.
quint64 freeSpaceFor(const QString &folder)
{
    return getFreeDiskSpace(nearestExistingPath(folder));
}

// Nothing is written unless all of it fits: a half-written restore fills the disk, and in place that
// is the server's own volume. True, with the line for the user, when needed bytes do not fit in where.
bool lacksRoom(quint64 needed, const QString &where, QString &message)
{
    const quint64 free = freeSpaceFor(where);
    if (needed <= free)
        return false;
    message = QStringLiteral("the backup's items take %1 bytes and %2 has %3 bytes free; nothing was written")
                  .arg(needed)
                  .arg(where)
                  .arg(free);
    return true;
}

// The server must not be using its data while it is swapped: only a service that is stopped, and not
// on its way anywhere (starting, stopping, reloading), leaves the data alone. False, with the outcome
// code and its line, for any other state.
bool serviceLeavesData(VarnRestoreResult &result, QString &message)
{
    switch (platform::queryServiceState(varnconst::kWebServiceName.toStdString())) {
    case platform::ServiceStopped:
        return true;
    case platform::ServiceRunning:
        result = RestoreServiceRunning;
        message = QStringLiteral("the web service %1 is running").arg(varnconst::kWebServiceName);
        return false;
    case platform::ServiceOther:
        result = RestoreServiceRunning;
        message = QStringLiteral("the web service %1 is not stopped (it is starting, stopping or reloading)")
                      .arg(varnconst::kWebServiceName);
        return false;
    default:
        result = RestoreServiceUnknown;
        message = QStringLiteral("cannot tell whether the web service %1 is running")
                      .arg(varnconst::kWebServiceName);
        return false;
    }
}

// Items written into the backup folder, or into a backup, would change what the backups hold (a folder
// backup with an entry of the restore's is no longer shaped as one) and be taken by retention. Empty when
// target lies outside both; otherwise the line for the user.
QString targetAmongBackups(const QString &target, const QString &backupPath)
{
    const QString backupFolder = VarnBackupSettings::read().backupFolder;
    if (isSameOrBelow(target, backupPath))
        return QStringLiteral("%1 is inside the backup %2; nothing was restored").arg(target, backupPath);
    if (isSameOrBelow(target, backupFolder))
        return QStringLiteral("%1 is inside the backup folder %2; nothing was restored")
            .arg(target, backupFolder);
    return QString();
}

struct PlannedMoves
{
    QList<Move> asides; // the current items (and a database's side files) into the aside folder
    QList<Move> places; // the restored items from staging into the server folder
};

// Where the path below a backup (an item, or a path below one) lies in the running server.
QString livePathOf(const VarnServerLocations &locations, const QString &path)
{
    const VarnBackupItem *item = varnbackupitems::itemOf(path);
    return locations.sourceOf(*item) + path.mid(item->name.size());
}

// A part below an item is moved in and aside through the server's folders of that item: one of them that
// is a link (or not a folder) would take it somewhere else. Empty when there is none on the way to path;
// otherwise the line for the user. The item's own folder is the server's, wherever it leads.
QString linkOnTheWay(const VarnServerLocations &locations, const QString &path)
{
    const VarnBackupItem *item = varnbackupitems::itemOf(path);
    QString folder = locations.sourceOf(*item);
    const QStringList below = path.mid(item->name.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < below.size(); ++i) {
        folder += QLatin1Char('/') + below.at(i);
        const QFileInfo step(folder);
        if (step.isSymLink() || (step.exists() && !step.isDir()))
            return QStringLiteral("%1 in the server is %2; a part is not restored through it, nothing was "
                                  "written")
                .arg(folder, step.isSymLink() ? QStringLiteral("a link") : QStringLiteral("not a folder"));
    }
    return QString();
}

// Every move of a restore in place: paths are what it writes, below the backup, replaced those and
// whatever else of the server it replaces (a project's files that the backup does not hold).
PlannedMoves planMoves(const VarnServerLocations &locations, const QStringList &paths,
                       const QStringList &replaced, const QString &staging, const QString &aside)
{
    PlannedMoves moves;
    for (const QString &path : replaced) {
        const QString live = livePathOf(locations, path);
        QList<Move> current{{live, aside + QLatin1Char('/') + path}};
        if (varnbackupitems::itemOf(path)->isDatabase()) {
            for (const QString &suffix : kDatabaseSideSuffixes)
                current << Move{live + suffix, aside + QLatin1Char('/') + path + suffix};
        }
        for (const Move &move : current) {
            if (QFileInfo(move.from).exists() || QFileInfo(move.from).isSymLink())
                moves.asides << move;
        }
    }
    for (const QString &path : paths) {
        const Move place{staging + QLatin1Char('/') + path, livePathOf(locations, path)};
        if (QFileInfo::exists(place.from))
            moves.places << place;
    }
    return moves;
}

// Removes the folders below and of folder that hold nothing, deepest first: what a failed swap of a part
// leaves of the aside folder once everything went back.
void removeEmptyFolders(const QString &folder)
{
    QStringList folders{folder};
    QDirIterator below(folder, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        folders << below.next();
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &path : folders)
        QDir().rmdir(path);
}

// Moves the current items aside, then the restored ones into place. On a failure whatever was moved
// goes back, the aside folder goes, and result and message say what failed. setAside lists what was
// moved aside.
bool swapItems(const PlannedMoves &moves, const QString &aside, QList<Move> &setAside,
               VarnRestoreResult &result, QString &message)
{
    bool asideOk = moves.asides.isEmpty() || QDir().mkdir(aside);
    for (const Move &move : moves.asides) {
        // A part goes aside under its path below the backup.
        if (!asideOk || !QDir().mkpath(QFileInfo(move.to).path()) || !QDir().rename(move.from, move.to)) {
            asideOk = false;
            break;
        }
        setAside << move;
    }
    if (!asideOk) {
        moveBack(setAside);
        removeEmptyFolders(aside);
        result = RestoreSetAsideFailed;
        message = QStringLiteral("cannot move the current items aside into %1").arg(aside);
        return false;
    }

    QList<Move> placed;
    for (const Move &move : moves.places) {
        // A part's folder may be missing in the server now.
        if (!QDir().mkpath(QFileInfo(move.to).path()) || !QDir().rename(move.from, move.to)) {
            moveBack(placed);
            moveBack(setAside);
            removeEmptyFolders(aside);
            result = RestoreMoveFailed;
            message = QStringLiteral("cannot move %1 into place").arg(move.to);
            return false;
        }
        placed << move;
    }
    return true;
}

// The code of a refused part.
VarnRestoreResult resultOf(varnrestoreselection::Refusal refusal)
{
    switch (refusal) {
    case varnrestoreselection::Refusal::Ambiguous:
        return RestorePartAmbiguous;
    case varnrestoreselection::Refusal::OnlyWhole:
        return RestorePartOnlyWhole;
    case varnrestoreselection::Refusal::Unsafe:
        return RestorePartUnsafe;
    default:
        return RestorePartNotInBackup;
    }
}

} // namespace

VarnRestoreOutcome restoreBackup(const QString &backupPath, const QString &restoreTarget,
                                 const VarnRestoreOptions &options)
{
    VarnRestoreOutcome outcome;
    // Each way out sets the outcome's code and its line for the user.
    auto finish = [&outcome](VarnRestoreResult result, const QString &message) {
        outcome.result = result;
        outcome.message = message;
        return outcome;
    };
    // A restore into the server that stopped half-way is finished before anything else is read or written.
    outcome.finished = varnrestorejournal::finishUnfinished(VarnUtils::getServerPath());
    if (!QFileInfo::exists(backupPath)) {
        return finish(RestoreNotFound, QStringLiteral("there is no backup at %1").arg(backupPath));
    }
    if (!restoreTarget.isEmpty()) {
        const QString amongBackups = targetAmongBackups(restoreTarget, backupPath);
        if (!amongBackups.isEmpty())
            return finish(RestoreTargetInBackups, amongBackups);
    }
    // Retention leaves the backup alone while it is read, or has already taken it.
    const VarnBackupInUse reading(backupPath);
    if (reading.isBeingRemoved() || !QFileInfo::exists(backupPath))
        return finish(RestoreNotFound, QStringLiteral("the backup %1 is being removed").arg(backupPath));
    // A part is found in the backup itself, before anything is read whole or written.
    const bool intoServer = restoreTarget.isEmpty();
    QStringList paths;        // below the backup: what is written; empty for every item
    QStringList projectGuids; // the projects of the part, whose other files in the server it replaces
    if (!options.only.isEmpty()) {
        const varnrestoreselection::Resolved part =
            varnrestoreselection::resolve(backupPath, options.only, intoServer);
        if (!part.ok())
            return finish(resultOf(part.refusal), part.problem + QStringLiteral("; nothing was written"));
        paths = part.paths;
        projectGuids = part.projectGuids;
        outcome.part = paths;
    }
    // The database is held to its CRC or content hash here; SQLite checks it where it is written, which
    // takes no room in the temporary folder. A part is checked alone: damage elsewhere in the backup does
    // not keep it back.
    VarnBackupVerifier verifier;
    verifier.setDatabaseCheck(false);
    verifier.setSelection(paths);
    const VarnVerifyResult check = verifier.verify(backupPath);
    const auto inPart = [&paths](const VarnVerifyProblem &problem) {
        return !varnbackupitems::isItemPath(problem.entry) ||
               varnrestoreselection::contains(paths, problem.entry);
    };
    for (const VarnVerifyProblem &problem : check.problems) {
        if (inPart(problem))
            return finish(RestoreDamaged,
                          QStringLiteral("the backup is damaged (%1: %2); nothing was restored")
                              .arg(problem.entry, problem.reason));
    }
    for (const VarnVerifyProblem &warning : check.warnings) {
        if (inPart(warning))
            outcome.warnings << warning.entry + QStringLiteral(": ") + warning.reason;
    }
    // The written database passes SQLite's check, or was damaged on the server already and comes back as
    // it was, with everything else. False, with the line for the user, when it is damage to the backup.
    const auto databaseHolds = [&](const QString &folder, QString &damage) {
        const QString written = folder + QLatin1Char('/') + varnconst::kServerDbName;
        if (!QFileInfo::exists(written))
            return true;
        const VarnVerifyResult database = VarnBackupVerifier::checkWrittenDatabase(backupPath, written);
        for (const VarnVerifyProblem &warning : database.warnings)
            outcome.warnings << warning.entry + QStringLiteral(": ") + warning.reason;
        damage =
            QStringLiteral("the backup is damaged (%1); nothing was restored").arg(database.firstProblem());
        return database.isWhole();
    };
    QString damage;

    // An archive counts by its entries' declared sizes.
    const quint64 needed = varnrestore::bytesToWrite(backupPath, paths);
    QString noRoom;

    if (!restoreTarget.isEmpty()) {
        if (!isEmptyOrMissing(restoreTarget))
            return finish(RestoreTargetNotEmpty,
                          QStringLiteral("%1 is not an empty folder").arg(restoreTarget));
        if (lacksRoom(needed, restoreTarget, noRoom))
            return finish(RestoreNoRoom, noRoom);
        if (!QDir().mkpath(restoreTarget))
            return finish(RestoreTargetNotEmpty,
                          QStringLiteral("%1 is not an empty folder").arg(restoreTarget));
        VarnRestoreWrite written = varnrestore::writeItems(backupPath, restoreTarget, paths);
        const QString beside = restoreTarget + QLatin1Char('/') + kTablespacesBeside;
        VarnPgTablespacePlacement placement(restoreTarget + QLatin1Char('/') + varnconst::kPgsqlItem);
        written.ok =
            written.ok &&
            placement.placeAll([&beside](const QString &oid) { return beside + QLatin1Char('/') + oid; },
                               written.error);
        // The folder was empty: what is in it now is a part of the backup only.
        if (!written.ok) {
            clearDirectory(restoreTarget);
            return finish(RestoreWriteFailed, written.error);
        }
        if (!databaseHolds(restoreTarget, damage)) {
            clearDirectory(restoreTarget);
            return finish(RestoreDamaged, damage);
        }
        outcome.tablespaces = placement.keep();
        return finish(RestoreDone, QStringLiteral("restored into %1").arg(restoreTarget));
    }

    VarnRestoreResult refused = RestoreDone;
    QString refusal;
    if (!serviceLeavesData(refused, refusal))
        return finish(refused, refusal);

    // Written beside the items they replace, so that each is put in place by one rename.
    // Taken once: looking the projects folder up makes it when it is missing, which must not happen
    // between moving it aside and moving the restored one into place.
    const VarnServerLocations locations = VarnServerLocations::current();
    const QString &server = locations.serverFolder;
    if (lacksRoom(needed, server, noRoom))
        return finish(RestoreNoRoom, noRoom);
    // Each PostgreSQL tablespace goes back to the folder it was in: one that holds anything (the current
    // cluster's tablespace, someone else's files) is never written over.
    const VarnPgTablespaces tablespaces = varnrestoreselection::contains(paths, varnconst::kPgsqlItem)
                                              ? varnpgtablespaces::recordedIn(backupPath)
                                              : VarnPgTablespaces();
    for (const VarnPgTablespace &tablespace : tablespaces) {
        if (!isEmptyOrMissing(tablespace.location))
            return finish(
                RestoreTablespaceNotEmpty,
                QStringLiteral("the folder %1 of the PostgreSQL tablespace pgsql/%2/%3 is not empty; "
                               "nothing was written")
                    .arg(tablespace.location, varnpgtablespaces::kLinkFolder, tablespace.oid));
    }
    for (const QString &path : paths) {
        const QString onTheWay = linkOnTheWay(locations, path);
        if (!onTheWay.isEmpty())
            return finish(RestorePartUnsafe, onTheWay);
    }
    const QDateTime moment = options.moment.isValid() ? options.moment : VarnClock::now();
    const QString stamp = moment.toString(varnconst::kDateTimeFormat);
    const QString staging = server + QLatin1Char('/') + varnrestorejournal::kStagingPrefix + stamp;
    if (!QDir().mkdir(staging)) {
        return finish(RestoreWriteFailed, QStringLiteral("cannot create the folder %1").arg(staging));
    }
    // Held while this restore runs: a restore stopped half-way is finished by whoever comes next, but
    // never one that still runs.
    QLockFile inUse(varnrestorejournal::lockPath(staging));
    inUse.tryLock(0);
    auto dropStaging = [&] {
        inUse.unlock();
        removeTree(staging);
    };
    VarnRestoreWrite written = varnrestore::writeItems(backupPath, staging, paths);
    // Placed before the swap, and taken away again on every way out that does not restore.
    VarnPgTablespacePlacement placement(staging + QLatin1Char('/') + varnconst::kPgsqlItem);
    written.ok = written.ok && placement.placeAll(
                                   [&tablespaces](const QString &oid) {
                                       return varnpgtablespaces::locationOf(tablespaces, oid);
                                   },
                                   written.error);
    if (!written.ok) {
        dropStaging();
        return finish(RestoreWriteFailed, written.error);
    }
    if (!databaseHolds(staging, damage)) {
        dropStaging();
        return finish(RestoreDamaged, damage);
    }

    // Every move, planned and written down before the first is made.
    const QString aside = server + QStringLiteral("/BeforeRestore-") + stamp;
    // A project comes back whole: its files in the server now that the backup does not hold (a log
    // begun since, the file of a project renamed since) go aside too.
    const QStringList toWrite = paths.isEmpty() ? varnbackupitems::names() : paths;
    QStringList replaced = toWrite;
    for (const QString &guid : projectGuids) {
        for (const QString &name : varnrestoreselection::projectEntriesIn(locations.projectsFolder, guid)) {
            const QString path = varnbackupitems::projects().name + QLatin1Char('/') + name;
            if (!replaced.contains(path))
                replaced << path;
        }
    }
    const PlannedMoves moves = planMoves(locations, toWrite, replaced, staging, aside);
    QString journalError;
    if (!varnrestorejournal::write(staging, moves.asides, moves.places, journalError)) {
        dropStaging();
        return finish(RestoreWriteFailed, journalError);
    }
    if (options.beforeMoving && !moves.asides.isEmpty())
        options.beforeMoving(aside);

    QList<Move> setAside;
    VarnRestoreResult failed = RestoreDone;
    QString failure;
    if (!swapItems(moves, aside, setAside, failed, failure)) {
        dropStaging();
        return finish(failed, failure);
    }
    outcome.tablespaces = placement.keep();
    dropStaging();
    if (!setAside.isEmpty())
        outcome.setAsideFolder = aside;
    return finish(
        RestoreDone,
        outcome.setAsideFolder.isEmpty()
            ? QStringLiteral("restored into %1").arg(server)
            : QStringLiteral("restored into %1; the items it replaced are in %2").arg(server, aside));
}
