#include "VarnFolderBackup.h"

#include "NativeFileContent.h"
#include "VarnBackupAttempt.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupInUse.h"
#include "VarnBackupShape.h"
#include "VarnBackupSummary.h"
#include "VarnBackupVerifier.h"
#include "VarnCommit.h"
#include "VarnConstants.h"
#include "VarnDamageRecord.h"
#include "VarnDatabaseCopy.h"
#include "VarnManifestRecorder.h"
#include "VarnNativePath.h"
#include "VarnPgsqlCopy.h"
#include "VarnServerSettingLog.h"
#include "VarnTreeCopy.h"
#include "VarnUnprovenDatabase.h"

#include <QFileInfo>

namespace {

// Where each tablespace the backup holds inside pgsql was on the server, for a restore.
bool recordTablespaces(const QString &unfinished, const VarnPgTablespaces &tablespaces, QString &failure)
{
    return tablespaces.isEmpty() ||
           varnunproven::writeCompanionFile(
               unfinished, varnbackupitems::kTablespacesFile,
               varnpgtablespaces::recordLines(tablespaces).join(QLatin1Char('\n')), failure);
}

bool copyItems(const VarnBackupAttempt &attempt, const QString &unfinished, const QString &linkBase,
               VarnTreeCopy &copy, VarnManifestRecorder &manifest, QString &unproven, QString &failure)
{
    const VarnServerLocations &server = attempt.server;
    const auto inBackup = [](const QString &backup, const VarnBackupItem &item) {
        return backup.isEmpty() ? QString() : backup + varnconst::kSeparator + item.name;
    };
    // The PostgreSQL data may need the cluster's own copy; the other folders are copied together.
    const QVector<VarnBackupItem> items = varnbackupitems::folders();
    const VarnBackupItem *pgsql = nullptr;
    std::vector<VarnTreeCopy::Tree> trees;
    for (const VarnBackupItem &item : items) {
        if (item.name == varnconst::kPgsqlItem)
            pgsql = &item;
        else
            trees.push_back({server.sourceOf(item), inBackup(unfinished, item), inBackup(linkBase, item)});
    }
    if (!copy.copyFolders(trees)) {
        failure = copy.failure();
        return false;
    }
    if (pgsql) {
        const VarnPgsqlCopyOutcome outcome =
            copyPgsqlItem({server.sourceOf(*pgsql), inBackup(unfinished, *pgsql), inBackup(linkBase, *pgsql),
                           attempt.settings.pgUser, &copy, &manifest, attempt.stop.get()});
        failure = outcome.failure;
        unproven = outcome.unproven;
        if (!outcome.written || !recordTablespaces(unfinished, outcome.tablespaces, failure))
            return false;
    }
    // The database goes through SQLite so that the copy is one consistent state: never a link.
    const VarnBackupItem &database = varnbackupitems::database();
    if (!copyProjectDatabase(server.sourceOf(database), unfinished + varnconst::kSeparator + database.name,
                             failure))
        return false;
    if (!copy.checkCopies()) {
        failure = copy.failure();
        return false;
    }
    return true;
}

// A database the server itself keeps damaged is backed up byte for byte; the backup says so, so that
// verify can tell it from damage done to the backup later.
bool markDamagedDatabase(const QString &unfinished, QString &failure)
{
    const QString database = unfinished + varnconst::kSeparator + varnbackupitems::database().name;
    const QString check = VarnBackupVerifier::checkDatabase(database);
    if (check.isEmpty())
        return true;
    return varnunproven::writeCompanionFile(unfinished, varnbackupitems::kDamagedDatabaseFile,
                                            varnbackupitems::kDamagedDatabaseMark + check, failure);
}

// --- content hashes: the manifest goes in last, the database copy hashed by reading it once; then the
// summary, which names the manifest it belongs to ---
bool writeManifest(VarnManifestRecorder &manifest, const QString &unfinished, QString &failure)
{
    const QString database = unfinished + varnconst::kSeparator + varnbackupitems::database().name;
    platform::NativeError error;
    if (!manifest.addByReading(native(database), error)) {
        failure = QStringLiteral("cannot read %1: %2").arg(database, QString::fromStdString(error.text));
        return false;
    }
    return manifest.write(failure) && varnbackupsummary::write(unfinished, manifest.listed(), failure);
}
// --- end content hashes ---

} // namespace

bool writeFolderBackup(const VarnBackupAttempt &attempt, QString &failure, QString &unproven)
{
    const QString &finalPath = attempt.backupPath;
    const QString unfinished = varnbackupcatalog::unfinishedPath(finalPath);
    // Held for the whole attempt: the start-up clean-up of another copy of the program leaves it alone.
    const VarnBackupInUse writing(unfinished);
    platform::NativeError error;
    if (QFileInfo::exists(finalPath) || QFileInfo(finalPath).isSymLink()) {
        failure = QStringLiteral("%1 exists already").arg(finalPath);
        return false;
    }
    // A leftover of an attempt under the same name that was stopped half-way.
    if (!platform::removeTree(native(unfinished), error)) {
        failure = QStringLiteral("cannot remove %1: %2").arg(unfinished, QString::fromStdString(error.text));
        return false;
    }

    const QString linkBase =
        attempt.settings.hardLinks ? varnbackupshape::newestLinkBase(attempt.backupFolder) : QString();
    VarnTreeCopy copy(!linkBase.isEmpty());
    // --- content hashes ---
    VarnManifestRecorder manifest(unfinished, linkBase,
                                  linkBase.isEmpty() ? std::unordered_set<std::string>()
                                                     : varndamagerecord::recordedNames(attempt.backupFolder));
    copy.recordManifest(&manifest);
    // --- end content hashes ---

    if (!platform::makeFolder(native(unfinished), error)) {
        failure = QStringLiteral("cannot create %1: %2").arg(unfinished, QString::fromStdString(error.text));
        return false;
    }
    varncommit::Steps steps = varncommit::localSteps(unfinished, finalPath, false);
    steps.write = [&](QString &why) {
        bool whole = copyItems(attempt, unfinished, linkBase, copy, manifest, unproven, why);
        // --- content hashes ---
        if (!manifest.baseState().isEmpty())
            VARN_LOG_INFO(QStringLiteral("folder backup %1: %2").arg(finalPath, manifest.baseState()));
        // --- end content hashes ---
        return whole && markDamagedDatabase(unfinished, why) &&
               (unproven.isEmpty() || varnunproven::markFolder(unfinished, unproven, why)) &&
               writeManifest(manifest, unfinished, why); // content hashes
    };
    // Every file was checked against its source as it was copied, and the manifest holds their hashes.
    if (!varncommit::commit(steps, failure))
        return false;
    VARN_LOG_DEBUG(QStringLiteral("folder backup %1: %2 files copied, %3 linked")
                       .arg(finalPath)
                       .arg(copy.copiedFiles())
                       .arg(copy.linkedFiles()));
    return true;
}
