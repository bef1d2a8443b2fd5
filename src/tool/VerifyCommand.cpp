/*
 * Checks one or more backups and turns the findings into text and one exit code. runVerify parses
 * the arguments, chooses the backups and hands them one by one to verifyOne, which reads the
 * backup, checks its database cluster, prints the verdict and records damaged files. Verdicts go
 * to the output stream, while refusals, record failures and the progress bar go to the error
 * stream. A backup that disappears between the listing and its turn is skipped and does not count
 * as checked.
 */
#include "ToolCommon.h"

#include "VarnBackupInUse.h"
#include "VarnConstants.h"
#include "VarnDamageRecord.h"
#include "VarnPgBackupCheck.h"
#include "VarnUtils.h"

#include <QFileInfo>

namespace varntool {

namespace {

const char *const kVerifyHelp =
    "Usage: VarnBackupTool verify [NAME | --all] [--start-database] [--pg-bin DIR]\n"
    "\n"
    "Reads a backup back and checks that it can be restored: every archive entry is inflated and\n"
    "checked against its CRC, every file of a folder backup is read and checked against the content\n"
    "hash, size, time and permissions its manifest lists, and the copy of the project database must\n"
    "open and pass SQLite's integrity check. A backup must also have the shape of one: an empty file or\n"
    "folder under a backup's name is none, and a folder backup holds each item as itself (never a link)\n"
    "and nothing else. Without NAME the newest backup is checked. Files of a folder backup whose\n"
    "content differs from its manifest are recorded in it, so that the next backup copies them afresh\n"
    "instead of linking them. A file whose content is as listed but whose time or permissions are not\n"
    "(an antivirus scan, someone opening it) is no damage: a warning names it, and a restore gives it\n"
    "the manifest's.\n"
    "\n"
    "  NAME    a backup's name as 'list' shows it, or the path of a backup kept elsewhere\n"
    "  --all   every backup in the backup folder but the unfinished ones\n"
    "\n"
    "The PostgreSQL cluster of a backup (pgsql) is checked with that PostgreSQL's own programs, found\n"
    "through the running server (its postmaster.opts) or the cluster's version in the usual install\n"
    "folder: a cluster taken through PostgreSQL's backup protocol carries a backup_manifest, and\n"
    "pg_verifybackup holds every file and the WAL to it.\n"
    "\n"
    "  --start-database  also start the cluster on a scratch copy (no network, a private socket,\n"
    "                    no archiving), wait until recovery has finished, run one query, stop it and\n"
    "                    remove the copy; run as root, PostgreSQL runs as the cluster's owner or the\n"
    "                    'postgres' account\n"
    "  --pg-bin DIR      take the PostgreSQL programs from DIR\n"
    "\n"
    "Each damaged entry is named. Exit code 0 when every backup checked is whole, 1 when one is\n"
    "damaged (pg_verifybackup found damage, or the database did not start on the copy), 2 when the\n"
    "backup cannot be found (or retention is removing it) or the arguments are wrong, 4 when every\n"
    "backup is whole but a warning\n"
    "stands: one holds the server's project database as it was already damaged on the server when it\n"
    "was backed up (it restores, with everything else; the warning names the database), a file of a\n"
    "folder backup has another time or permissions than its manifest lists, the project database in\n"
    "an archive could not be taken out to be checked (the warning says which folder needs how much\n"
    "room), or its PostgreSQL cluster could not be checked or started here (no pg_verifybackup or\n"
    "postgres of its version, no account to run it, no answer in time): the warning says why, and\n"
    "nothing of the database is proven.\n";

// At most one of name and all is set; parseArguments sees to that. It fills only part of database,
// and runVerify adds the live data folder and the roles afterwards.
struct VerifyArguments
{
    QString name; // empty: the newest backup
    bool all = false;
    VarnPgCheckOptions database;
};

// False with a one-line error written when the arguments are wrong.
bool parseArguments(const QStringList &arguments, VerifyArguments &parsed, ToolOutput &output)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // The extra conditions make --all and NAME exclude each other in either order. A second
        // --all also fails here and, as it starts with two dashes, ends in the error branch.
        if (argument == QLatin1String("--all") && !parsed.all && parsed.name.isEmpty()) {
            parsed.all = true;
        } else if (argument == QLatin1String("--start-database")) {
            parsed.database.startDatabase = true;
        } else if (argument == QLatin1String("--pg-bin") && i + 1 < arguments.size()) {
            // The next word is consumed as the folder whatever it looks like, even one that starts
            // with dashes. As the last word, --pg-bin has no value and falls through to the error.
            // If it is given twice, the later folder counts.
            parsed.database.programFolder = arguments.at(++i);
        } else if (!argument.startsWith(QLatin1String("--")) && !parsed.all && parsed.name.isEmpty()) {
            // Only two leading dashes mark an option, so a word such as -x is taken as a backup
            // name and then fails in findBackup unless such a backup exists.
            parsed.name = argument;
        } else {
            output.error(
                QStringLiteral("verify takes one backup name or --all, --start-database and --pg-bin "
                               "DIR; see 'VarnBackupTool verify --help'"));
            return false;
        }
    }
    return true;
}

// Checks one backup and writes its verdict. gone: retention has taken the backup since it was listed;
// nothing was checked.
VarnVerifyResult verifyOne(const ToolBackup &backup, const VarnPgCheckOptions &database, ToolOutput &output,
                           bool &gone)
{
    // Retention leaves the backup alone while it is read, or has already taken it.
    const VarnBackupInUse reading(backup.entry.path);
    // Asked only once the object above exists, so that a removal cannot start unnoticed between
    // the question and the reading. That object must live until the function returns, since the
    // cluster check and the damage record use the backup too.
    gone = reading.isBeingRemoved() || !QFileInfo::exists(backup.entry.path);
    if (gone) {
        output.error(QStringLiteral("%1: not checked, the backup is being removed").arg(backup.entry.name));
        return {};
    }
    VarnBackupVerifier verifier;
    VarnVerifyResult result;
    {
        // The inner block ends the bar's life before the verdict is printed, which wipes its line
        // first. The callback refers to the bar, so the verifier must not be run again after this
        // block.
        ProgressBar bar(output, backup.entry.name);
        verifier.setProgressCallback([&bar](const VarnVerifyProgress &progress) { bar.update(progress); });
        result = verifier.verify(backup.entry.path);
    }
    // Runs even when the files already showed problems, so one run reports both. Its findings are
    // merged before isWhole is asked, which lets a damaged cluster make the whole backup count as
    // damaged.
    const VarnPgCheckResult cluster = checkBackupDatabase(backup.entry.path, database);
    result.problems += cluster.problems;
    result.warnings += cluster.warnings;
    if (result.isWhole()) {
        output.out << backup.entry.name << ": OK (" << result.entries << " entries, "
                   << humanSize(result.bytes) << " read)\n";
        if (!result.note.isEmpty())
            output.out << "  note: " << result.note << '\n';
        for (const QString &shown : cluster.shown)
            output.out << "  pgsql: " << shown << '\n';
        for (const VarnVerifyProblem &warning : result.warnings)
            output.out << "  warning: " << warning.entry << ": " << warning.reason << '\n';
    } else {
        // Warnings are not printed for a damaged backup; its problems and the cluster check's own
        // lines are.
        output.out << backup.entry.name << ": DAMAGED\n";
        for (const VarnVerifyProblem &problem : result.problems)
            output.out << "  " << problem.entry << ": " << problem.reason << '\n';
        for (const QString &shown : cluster.shown)
            output.out << "  pgsql: " << shown << '\n';
    }
    // Flushed here so that the verdict comes before an error about the damage record, and so that
    // with --all each verdict appears as soon as its backup is done.
    output.out.flush();
    // Files whose content differs from the manifest are kept in the backup: the next backup copies them
    // afresh instead of linking them (one whose time or mode differs is never linked either). Without a whole
    // manifest nothing can be told, and an earlier record stays.
    QString failure;
    // The list is written even when it is empty, not only after damage was found. A failure to
    // write is reported but leaves the result, and with it the exit code, as the check decided.
    if (result.manifestRead && !varndamagerecord::write(backup.entry.path, result.damagedFiles, failure))
        output.error(failure);
    return result;
}

} // namespace

int runVerify(const QStringList &arguments, ToolOutput &output)
{
    if (wantsHelp(arguments)) {
        output.out << kVerifyHelp;
        return ExitOk;
    }
    VerifyArguments parsed;
    if (!parseArguments(arguments, parsed, output))
        return ExitError;
    // Set after parsing, from the server's own configuration; no argument changes them. The
    // configured database user comes before the usual postgres account in the list.
    parsed.database.liveDataFolder = VarnUtils::getServerPath() + varnconst::kPgsqlSuffix;
    parsed.database.roles =
        QStringList{VarnUtils::getInstance()
                        ->getConfigValue(varnconst::kBackUpParameters, QStringLiteral("pguser"))
                        .toString(),
                    QStringLiteral("postgres")};

    QList<ToolBackup> chosen;
    if (parsed.name.isEmpty()) {
        // Every backup under a final name, so that one tampered with since it was written is reported.
        for (const ToolBackup &backup : allBackups()) {
            // The complete flag is not consulted: a backup with a wrong shape is chosen as well,
            // so that its check can report it.
            if (!backup.unfinished)
                chosen << backup;
        }
        if (chosen.isEmpty()) {
            output.error(QStringLiteral("there is no complete backup in %1").arg(backupFolder()));
            return ExitError;
        }
        // The filter has already run and the order is newest first, so the first entry is the
        // newest finished backup. With an unfinished one from Wednesday and finished ones from
        // Tuesday and Monday, Tuesday's is checked.
        if (!parsed.all)
            chosen = chosen.mid(0, 1);
    } else {
        ToolBackup backup;
        // A name given outright may also be that of an unfinished backup, which the choice above
        // leaves out; it is then checked like the others.
        if (!findBackup(parsed.name, backup, output))
            return ExitError;
        chosen << backup;
    }

    bool allWhole = true;
    bool warned = false;
    int checked = 0;
    for (const ToolBackup &backup : chosen) {
        bool gone = false;
        const VarnVerifyResult result = verifyOne(backup, parsed.database, output, gone);
        // The result of a skipped backup is empty and says nothing about its state, so it must not
        // enter the totals below.
        if (gone)
            continue;
        ++checked;
        allWhole = result.isWhole() && allWhole;
        warned = warned || !result.warnings.isEmpty();
    }
    // A backup removed since it was chosen is no damage; with none left to check it cannot be found.
    if (checked == 0)
        return ExitError;
    // Damage outranks a warning. One whole backup, one with a warning and one damaged give 1;
    // without the damaged one the code is 4, and with the whole one alone it is 0.
    return !allWhole ? ExitDamaged : warned ? ExitWholeWithWarning : ExitOk;
}

} // namespace varntool
