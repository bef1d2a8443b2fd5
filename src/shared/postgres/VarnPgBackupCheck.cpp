/*
 * Checks the PostgreSQL cluster inside one backup and sorts the findings into shown lines,
 * warnings and problems. A DatabaseCheck is built for each call; its run looks at the tablespaces
 * first, then has the manifest verified, and starts the database last and only when asked. A
 * folder backup is verified where it lies and copied only for the start, while an archive must be
 * unpacked into the scratch folder before its version or files can be read. Once taken, that copy
 * serves both steps. The programs are chosen through varnpgbinaries by the version the cluster
 * names.
 */
#include "VarnPgBackupCheck.h"

#include "DatabaseAccount.h"
#include "VarnNativePath.h"
#include "VarnPgBinaries.h"
#include "VarnPgScratchStart.h"
#include "VarnPgTablespaces.h"
#include "VarnPrivateFolder.h"
#include "VarnProgramOutput.h"
#include "VarnRestoreWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <zip.h>

namespace {

const QString kItem = QStringLiteral("pgsql");
const QString kManifest = QStringLiteral("backup_manifest");
// pg_verifybackup reads every file and parses the WAL: give a big cluster its time.
constexpr int kVerifyTimeoutMs = 4 * 3600 * 1000;

// Closes an archive that was only read: zip_discard frees the handle without writing anything
// back. unique_ptr skips the deleter for null, so a failed zip_open needs no special case.
struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

// An archive that cannot be opened gives false, the same answer as one that lacks the entry.
bool archiveHolds(const QString &archivePath, const QString &entry)
{
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    return archive && zip_name_locate(archive.get(), entry.toUtf8().constData(), ZIP_FL_ENC_UTF_8) >= 0;
}

// True when the archive holds an entry below the folder prefix ("pgsql/pg_tblspc/16384/").
bool archiveHoldsBelow(const QString &archivePath, const QString &prefix)
{
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    // A null archive counts as 0 entries, so the loop is skipped and the answer is false. All
    // names are scanned because an archive can hold files below a folder without an entry for the
    // folder itself.
    const zip_int64_t count = archive ? zip_get_num_entries(archive.get(), 0) : 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_UTF_8);
        // zip_get_name returns null when it cannot give a name; such an entry is passed over.
        if (name && QString::fromUtf8(name).startsWith(prefix))
            return true;
    }
    return false;
}

// Carries one check's inputs, scratch folder and growing result, so the steps can add findings
// without passing them around. It keeps a reference to the options, which must outlive it, and is
// meant for a single run, since a second one would append to the same result.
class DatabaseCheck
{
public:
    DatabaseCheck(const QString &backupPath, const VarnPgCheckOptions &options)
        : backupPath(backupPath), options(options), isFolder(QFileInfo(backupPath).isDir())
    {
    }
    VarnPgCheckResult run();

private:
    void warn(const QString &reason) { result.warnings.append({kItem, reason}); }
    void checkTablespaces(const QString &inBackup);
    bool takeOut(const QString &why);
    bool verifyManifest(const QString &dataFolder, const QStringList &candidates, const QString &major);
    void start(const QStringList &candidates, const QString &major);

    const QString backupPath;
    const VarnPgCheckOptions &options;
    const bool isFolder;
    ScopedPrivateFolder scratch;
    QString copy; // the scratch copy of pgsql, once taken
    VarnPgCheckResult result;
};

// Writes the backup's pgsql into the scratch folder; false with a warning when it cannot.
bool DatabaseCheck::takeOut(const QString &why)
{
    // For an archive the copy was already taken before the manifest check, so the start reuses it
    // instead of unpacking again.
    if (!copy.isEmpty())
        return true;
    const VarnRestoreWrite written =
        scratch.isMade() ? varnrestore::writeItems(backupPath, scratch.path(), {kItem}) : VarnRestoreWrite();
    if (!written.ok) {
        // The reason completes the sentence, as in "cannot take a copy to start: ...", followed by
        // the write error or, when the scratch folder could not be made, by the place where it was
        // wanted.
        warn(QStringLiteral("cannot take a copy %1: %2")
                 .arg(why, scratch.isMade()
                               ? written.error
                               : QStringLiteral("no private folder in %1").arg(QDir::tempPath())));
        return false;
    }
    // Set only after a complete write, because a non-empty copy is what tells later calls that
    // there is one to use.
    copy = scratch.file(kItem);
    return true;
}

// The return value tells run whether to go on, not whether the check took place. A missing program
// is a warning and still returns true, so a requested start can go ahead; false comes only with a
// problem added.
bool DatabaseCheck::verifyManifest(const QString &dataFolder, const QStringList &candidates,
                                   const QString &major)
{
    varnpgbinaries::Found programs;
    QString why;
    if (!varnpgbinaries::find(QStringLiteral("pg_verifybackup"), candidates, major, programs, why)) {
        warn(QStringLiteral("not checked: no pg_verifybackup of PostgreSQL %1 was found (%2); the database "
                            "copy is not proven (--pg-bin DIR names the programs)")
                 .arg(major.isEmpty() ? QStringLiteral("(unknown version)") : major, why));
        return true;
    }
    const VarnProgramResult check =
        varnprogram::run(programs.program(QStringLiteral("pg_verifybackup")), {dataFolder}, kVerifyTimeoutMs);
    if (check.succeeded()) {
        result.shown << QStringLiteral("pg_verifybackup (PostgreSQL %1): %2")
                            .arg(programs.version, check.lastLines(1));
        return true;
    }
    QStringList errors;
    for (const QString &line : check.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Everything after the first "error:" is kept, so "pg_verifybackup: error: a: b" becomes
        // "a: b".
        if (line.contains(QLatin1String("error:")))
            errors << line.section(QStringLiteral("error:"), 1).trimmed();
    }
    // At most five errors are quoted to keep the message short. With none in the output, the run's
    // own error is used, and failing that the last three lines of the output.
    result.problems.append(
        {kItem, QStringLiteral("pg_verifybackup found damage: ") +
                    (errors.isEmpty() ? (check.error.isEmpty() ? check.lastLines(3) : check.error)
                                      : errors.mid(0, 5).join(QStringLiteral("; ")))});
    return false;
}

// Looks for postgres before taking the copy, so a missing program does not cost the copying of a
// whole cluster. Its outcome reaches the caller only through the result.
void DatabaseCheck::start(const QStringList &candidates, const QString &major)
{
    varnpgbinaries::Found programs;
    QString why;
    if (!varnpgbinaries::find(QStringLiteral("postgres"), candidates, major, programs, why)) {
        warn(QStringLiteral("not started: no postgres of PostgreSQL %1 was found (%2)")
                 .arg(major.isEmpty() ? QStringLiteral("(unknown version)") : major, why));
        return;
    }
    // For a folder backup this is the first copy made. The server is started on it because a
    // running server writes into its data folder, which would change the backup.
    if (!takeOut(QStringLiteral("to start")))
        return;
    VarnPgStartRequest request;
    request.programs = programs;
    request.scratchFolder = scratch.path();
    request.dataFolder = copy;
    request.roles = options.roles;
    // The account the server runs as owns its data folder; a folder backup's copy keeps its owner too.
    request.owners =
        QStringList{options.liveDataFolder, isFolder ? backupPath + QLatin1Char('/') + kItem : QString()};
    request.timeoutSeconds = options.startTimeoutSeconds;
    // The bootstrap superuser is named after the account that made the cluster, as a rule.
    request.roles.removeAll(QString());
    // Adds the owners' account names behind the configured roles. The empty paths, such as the
    // second owner for an archive, are skipped here.
    for (const QString &folder : request.owners + QStringList{copy}) {
        platform::DatabaseAccount owner;
        if (!folder.isEmpty() && platform::ownerOfPath(native(folder), owner))
            request.roles << QString::fromStdString(owner.name);
    }
    // The first of equal names is kept, so a configured role stays ahead of the same name found as
    // an owner.
    request.roles.removeDuplicates();
    const VarnPgStartOutcome started = startOnScratchCopy(request);
    // Only a start that was tried and failed counts as damage; one that was not tried proves
    // nothing and stays a warning.
    switch (started.verdict) {
    case VarnPgStartOutcome::Answered:
        result.shown << started.text;
        break;
    case VarnPgStartOutcome::Failed:
        result.problems.append({kItem, started.text});
        break;
    case VarnPgStartOutcome::NotTried:
        warn(started.text);
        break;
    }
}

// Each tablespace a backup holds is a folder in pgsql/pg_tblspc, recorded with where it was on the
// server. A link there leads out of the backup (a copy made without the tablespace's data), and a recorded
// tablespace that is not there cannot come back: either is damage.
void DatabaseCheck::checkTablespaces(const QString &inBackup)
{
    const QString folder = varnpgtablespaces::kLinkFolder + QLatin1Char('/');
    // Links are looked for only in a folder backup; an archive is judged by its recorded
    // tablespaces alone.
    if (isFolder) {
        for (const VarnPgTablespace &link : varnpgtablespaces::linkedFrom(inBackup))
            result.problems.append(
                {kItem + QLatin1Char('/') + folder + link.oid,
                 QStringLiteral("a link to %1: the tablespace's data is not in this backup")
                     .arg(link.location)});
    }
    const QStringList held = isFolder ? varnpgtablespaces::heldInside(inBackup) : QStringList();
    for (const VarnPgTablespace &recorded : varnpgtablespaces::recordedIn(backupPath)) {
        // The trailing slash in the archive prefix matters: without it, tablespace 16384 would
        // also be found through an entry of 163840.
        const bool there = isFolder ? held.contains(recorded.oid)
                                    : archiveHoldsBelow(backupPath, kItem + QLatin1Char('/') + folder +
                                                                        recorded.oid + QLatin1Char('/'));
        if (!there)
            result.problems.append({kItem + QLatin1Char('/') + folder + recorded.oid,
                                    QStringLiteral("missing: the backup records it as the tablespace in %1")
                                        .arg(recorded.location)});
    }
}

VarnPgCheckResult DatabaseCheck::run()
{
    const QString inBackup = backupPath + QLatin1Char('/') + kItem;
    checkTablespaces(inBackup);
    const bool hasManifest = isFolder ? QFileInfo(inBackup + QLatin1Char('/') + kManifest).isFile()
                                      : archiveHolds(backupPath, kItem + QLatin1Char('/') + kManifest);
    // With no manifest to verify and no start wanted, the tablespace findings are the whole
    // answer. Returning here also spares the unpacking of an archive.
    if (!hasManifest && !options.startDatabase)
        return result;
    // A folder backup is read where it is; an archive's cluster is taken out first.
    QString dataFolder = inBackup;
    if (!isFolder) {
        if (!takeOut(QStringLiteral("to check")))
            return result;
        dataFolder = copy;
    }
    // Read from dataFolder rather than from the backup path, because an archive's PG_VERSION can
    // be opened only in the unpacked copy.
    const QString major = varnpgbinaries::majorVersionOf(dataFolder);
    // An unknown version ends the check only without a manifest. With one it goes on, since find
    // accepts any version for an empty major.
    if (major.isEmpty() && !hasManifest) {
        warn(QStringLiteral("not started: it holds no PostgreSQL cluster (no PG_VERSION)"));
        return result;
    }
    const QStringList candidates =
        varnpgbinaries::candidateFolders(options.programFolder, options.liveDataFolder, major);
    // Verification must precede the start, so that a cluster found damaged is not started. The
    // extra warning is given only to a caller who asked for the start and would otherwise miss it.
    if (hasManifest && !verifyManifest(dataFolder, candidates, major)) {
        if (options.startDatabase)
            warn(QStringLiteral("not started: pg_verifybackup found damage"));
        return result;
    }
    // Without a manifest this point is reached only when a start was requested, so the line
    // explains why the start is the only test of the files.
    if (!hasManifest)
        result.shown << QStringLiteral(
            "no backup_manifest: not taken through PostgreSQL's backup protocol, so "
            "pg_verifybackup cannot check it");
    if (options.startDatabase)
        start(candidates, major);
    return result;
}

} // namespace

VarnPgCheckResult checkBackupDatabase(const QString &backupPath, const VarnPgCheckOptions &options)
{
    DatabaseCheck check(backupPath, options);
    return check.run();
}
