/*
 * Puts a backup, or the part that --only names, back into the server data folder or into a folder
 * given with --to. runRestore reads the arguments and picks the source: a local backup goes
 * straight to checkAndRestore, an off-site one through restoreFromOffsite, which takes it into a
 * private folder and then calls the same checkAndRestore. The work on the items is done by
 * restoreBackup; the code here prints its outcome and turns its result into advice and an exit
 * code. An empty target stands for the server data folder all the way down.
 */
#include "ToolCommon.h"

#include "ToolOffsite.h"
#include "VarnPrivateFolder.h"
#include "VarnRestore.h"
#include "VarnUtils.h"

#include <QDir>

namespace varntool {

namespace {

// The exit codes told here come from exitCodeOf, runRestore and restoreFromOffsite; a change to
// one of them must be made in this text too.
const char *const kRestoreHelp =
    "Usage: VarnBackupTool restore NAME [--only WHAT...] [--from-offsite] [--to FOLDER]\n"
    "\n"
    "Checks the backup NAME (as 'verify' does) and writes its items: the projects folder, ocr, report,\n"
    "etender, pgsql and VarnServerDB.db. Nothing is written when the backup is damaged or not shaped\n"
    "as a backup (an item that is a link, say), or when the target's disk has less free space than the\n"
    "items take. The project database is checked by SQLite where it is written (no room is needed in\n"
    "the temporary folder); one that fails the check is damage, and what was written goes. The files of\n"
    "a folder backup get the times and permissions its manifest lists; each file whose own differ is\n"
    "named in a warning.\n"
    "\n"
    "  --to FOLDER   write them into FOLDER, which must be new or empty, and neither the backup folder\n"
    "                nor inside it or a backup\n"
    "  --only WHAT...\n"
    "                restore only a part of the backup, named by one WHAT or more:\n"
    "                - a project, by its name in the backup's project database or by its GUID: all its\n"
    "                  files ({GUID}name.Varn) and its log ({GUID}_log<n>, a file or a folder);\n"
    "                - an item: projects, ocr, report, etender, pgsql, VarnServerDB.db;\n"
    "                - a path below an item, such as ocr/2024 or report/summary.pdf ('/' between names;\n"
    "                  absolute paths and '..' are refused).\n"
    "                A name that more than one project bears is refused with their GUIDs. pgsql and\n"
    "                VarnServerDB.db come back only whole and only into the server (without --to); a\n"
    "                part of them is refused. Only the part is checked, and nothing else is written:\n"
    "                with --to FOLDER it lands there under its path below the backup (whatever the\n"
    "                web service does); without, with the web service stopped, it replaces only what\n"
    "                it names in the server (a project: all its files there now), and only that goes\n"
    "                into BeforeRestore-<time>, under the same path.\n"
    "  --from-offsite\n"
    "                take the backup NAME from the off-site repository (BackUpParameters/offsitepath)\n"
    "                into a private folder below the temporary folder (which needs room for it), then\n"
    "                check and restore it (or the part --only names) as a local backup; the private\n"
    "                folder goes at the end\n"
    "\n"
    "The PostgreSQL tablespaces that pgsql holds go with --to into FOLDER/pgsql-tablespaces, without it\n"
    "back to the folders they were in on the server, which must be missing or empty.\n"
    "\n"
    "Without --to the items go back into the server data folder. The web service VarnTomcat must be\n"
    "stopped first. The current items are moved aside into a folder of their own in the server data\n"
    "folder, named BeforeRestore-<time> and printed at the end; this tool never deletes it. The restored\n"
    "items are written under a temporary folder and moved into place only when all are written.\n"
    "\n"
    "Exit code 0 when restored, 1 when the backup is damaged or not shaped as one, 2 when the backup\n"
    "cannot be found, the target or a tablespace's folder is not empty, the target lies among the\n"
    "backups or has no room, the web service is not stopped, a WHAT names nothing in the backup, more\n"
    "than one project or a part of pgsql or the project database, or the arguments are wrong, 3 when\n"
    "writing or moving failed (the current data is then back in place). With --from-offsite also 2\n"
    "when no off-site repository is set or it holds no complete snapshot of NAME, and 3 when the\n"
    "repository cannot be opened or taking the snapshot out fails.\n";

// What the user can do about each refusal or failure.
QString advice(VarnRestoreResult result, const QString &target)
{
    // Each text is joined to the outcome's message after "; ", so it starts in lower case and has
    // no full stop.
    switch (result) {
    case RestoreDamaged:
        return QStringLiteral("choose another backup ('VarnBackupTool list')");
    case RestoreTargetNotEmpty:
        return QStringLiteral("choose a new or empty folder with --to");
    case RestoreTablespaceNotEmpty:
        return QStringLiteral("move what that folder holds elsewhere (the current cluster's tablespace: "
                              "with the cluster stopped) and run restore again, or restore into another "
                              "folder with --to");
    case RestoreTargetInBackups:
        return QStringLiteral("choose a folder outside the backup folder with --to");
    case RestoreNoRoom:
        return QStringLiteral("make room on that disk, or restore onto a disk with room with --to");
    case RestoreServiceRunning:
        return QStringLiteral(
            "stop the web service VarnTomcat and run restore again, or restore into another "
            "folder with --to");
    case RestorePartNotInBackup:
        return QStringLiteral("see what the backup holds with 'VarnBackupTool find'");
    case RestorePartAmbiguous:
    case RestorePartOnlyWhole:
    case RestorePartUnsafe:
        return QStringLiteral("see 'VarnBackupTool restore --help'");
    case RestoreServiceUnknown:
        return QStringLiteral(
            "make sure the web service VarnTomcat is stopped and can be queried, or restore "
            "into another folder with --to");
    // The only cases that use target. It must be a real path here, which is why checkAndRestore
    // replaces an empty one by the server path before it calls this.
    case RestoreWriteFailed:
    case RestoreSetAsideFailed:
    case RestoreMoveFailed:
        return QStringLiteral("the data in %1 is as it was; check free space and permissions and run restore "
                              "again")
            .arg(target);
    // Also takes in a result that is added later and has no case of its own.
    default:
        return QStringLiteral("run 'VarnBackupTool list' to see the backups");
    }
}

int exitCodeOf(VarnRestoreResult result)
{
    // The refusals, such as RestoreNoRoom or RestoreServiceRunning, have no case and end as
    // ExitError. A new result that means damage or a failed write needs a case here, or scripts
    // would read it as a refusal.
    switch (result) {
    case RestoreDone:
        return ExitOk;
    case RestoreDamaged:
        return ExitDamaged;
    case RestoreWriteFailed:
    case RestoreSetAsideFailed:
    case RestoreMoveFailed:
        return ExitFailed;
    default:
        return ExitError;
    }
}

// Checks the backup at backupPath and restores it, or the part only names, into target (empty: the
// server data folder).
int checkAndRestore(const QString &name, const QString &backupPath, const QString &target,
                    const QStringList &only, ToolOutput &output);
// Takes the backup out of the off-site repository into a private folder and restores it from there.
int restoreFromOffsite(const QString &name, const QString &target, const QStringList &only,
                       ToolOutput &output);

} // namespace

int runRestore(const QStringList &arguments, ToolOutput &output)
{
    if (wantsHelp(arguments)) {
        output.out << kRestoreHelp;
        return ExitOk;
    }
    QString name;
    QString target;
    QStringList only;
    bool fromOffsite = false;
    bool wrongUse = false;
    // Stops at the first misuse. A second --from-offsite or --to fails its own test and falls
    // through to the last branch as wrong use, as does a second name; --only may come again and
    // adds to the list.
    for (int i = 0; i < arguments.size() && !wrongUse; ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--from-offsite") && !fromOffsite) {
            fromOffsite = true;
        } else if (argument == QLatin1String("--to") && i + 1 < arguments.size() && target.isEmpty()) {
            // Made absolute against the current folder. The result is not empty, so an empty
            // target later means that --to was not given, and a second --to is noticed.
            target = QDir(arguments.at(++i)).absolutePath();
        } else if (argument == QLatin1String("--only") && !name.isEmpty()) {
            // Its values run up to the next option.
            const int first = i + 1;
            // With "NAME --only ocr pgsql --to /x", i is 1 and first is 2; the loop takes ocr and
            // pgsql, leaves i at 3, and the next round sees --to. The name must come before
            // --only, because after it the name would be taken for one more value.
            while (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--")))
                only << arguments.at(++i);
            // i is still first - 1 when no value followed, and --only with nothing to name must
            // not pass for a restore of the whole backup.
            wrongUse = i < first;
        } else if (!argument.startsWith(QLatin1String("--")) && name.isEmpty()) {
            name = argument;
        } else {
            wrongUse = true;
        }
    }
    if (wrongUse) {
        output.error(
            QStringLiteral("restore takes a backup name, optionally --only WHAT..., --from-offsite and --to "
                           "FOLDER; see 'VarnBackupTool restore --help'"));
        return ExitError;
    }
    // Reached only when the rest was right, as with no arguments at all; "--only ocr" without a
    // name has already ended above as wrong use.
    if (name.isEmpty()) {
        output.error(QStringLiteral("name the backup to restore; run 'VarnBackupTool list' to see them"));
        return ExitError;
    }
    // Leaves before findBackup, since a backup taken from the repository need not exist in the
    // local backup folder.
    if (fromOffsite)
        return restoreFromOffsite(name, target, only, output);
    ToolBackup backup;
    if (!findBackup(name, backup, output))
        return ExitError;
    // A backup under its final name that is not shaped as one is refused by the check below, named.
    if (backup.unfinished) {
        output.error(QStringLiteral("%1 is incomplete and cannot be restored; choose a complete backup "
                                    "('VarnBackupTool list')")
                         .arg(name));
        return ExitError;
    }

    // From here on the name is that of the entry found, not the text that was typed.
    return checkAndRestore(backup.entry.name, backup.entry.path, target, only, output);
}

namespace {

// The unnamed namespace opened again here is the same as the one above, so these are the bodies of
// the two functions declared there.
int checkAndRestore(const QString &name, const QString &backupPath, const QString &target,
                    const QStringList &only, ToolOutput &output)
{
    output.out << "Checking and restoring " << name << " ...\n";
    // Flushed so that the line is seen while the check runs, which can take long for a large
    // backup, and not only with the result.
    output.out.flush();
    VarnRestoreOptions options;
    options.only = only;
    // Tells the user where the current items go before the restore is over, so the folder is known
    // even if the run is cut short. output is captured by reference, which holds because it
    // outlives options.
    options.beforeMoving = [&output](const QString &setAsideFolder) {
        output.out << "The current items are being moved aside into " << setAsideFolder
                   << " (this tool never deletes that folder).\n";
        output.out.flush();
    };
    const VarnRestoreOutcome outcome = restoreBackup(backupPath, target, options);
    // Printed before the result is looked at, so that these lines reach the user also when this
    // restore fails.
    for (const QString &line : outcome.finished)
        output.out << "Before this restore: " << line << ".\n";

    // Only for the messages: restoreBackup has been given target as it was, empty or not.
    const QString where = target.isEmpty() ? VarnUtils::getServerPath() : target;
    if (!outcome.ok()) {
        // A failure ends here, so the tablespaces, the warnings and the folder of replaced items
        // are printed after a success only.
        output.error(outcome.message + QStringLiteral("; ") + advice(outcome.result, where));
        return exitCodeOf(outcome.result);
    }
    // An empty part means the whole backup was restored; otherwise the line lists what came back,
    // so that a partial restore is not taken for a full one.
    if (outcome.part.isEmpty())
        output.out << "Restored " << name << " into " << where << ".\n";
    else
        output.out << "Restored from " << name << " into " << where << ": "
                   << outcome.part.join(QStringLiteral(", ")) << ".\n";
    for (const QString &tablespace : outcome.tablespaces)
        output.out << "PostgreSQL tablespace " << tablespace << ".\n";
    for (const QString &warning : outcome.warnings)
        output.out << "Warning: " << warning << ".\n";
    // Empty when nothing was moved aside, and then there is no folder to tell the user about.
    if (!outcome.setAsideFolder.isEmpty()) {
        output.out << "The items it replaced are in " << outcome.setAsideFolder
                   << " (this tool never deletes that folder; remove it once it is no longer needed).\n";
    }
    return ExitOk;
}

int restoreFromOffsite(const QString &name, const QString &target, const QStringList &only,
                       ToolOutput &output)
{
    // Must stay a named object in this scope: the fetched backup lies in its folder, and
    // checkAndRestore below reads it from there. It is destroyed on each return, after the restore
    // has ended.
    const ScopedPrivateFolder staging;
    if (!staging.isMade()) {
        output.error(QStringLiteral("cannot make a private folder in the temporary folder %1; check its "
                                    "free space and permissions (TMPDIR)")
                         .arg(QDir::tempPath()));
        // ExitFailed, not ExitError: the arguments were right, but the folder could not be made.
        return ExitFailed;
    }
    output.out << "Taking " << name << " out of the off-site repository ...\n";
    output.out.flush();
    QString staged;
    QString error;
    bool notFound = false;
    // notFound separates a name the repository does not hold, which gives ExitError and points to
    // the list, from a repository that could not be opened or read, which gives ExitFailed and
    // points to its settings and the free room.
    if (!fetchFromOffsite(name, staging.path(), staged, notFound, error)) {
        output.error(error + (notFound
                                  ? QStringLiteral("; run 'VarnBackupTool list' to see the snapshots there")
                                  : QStringLiteral("; check the target, the password file and free room in "
                                                   "the temporary folder, and run restore again")));
        return notFound ? ExitError : ExitFailed;
    }
    // A fetched backup passes the same check as a local one, so a damaged copy still ends as
    // ExitDamaged. The typed name is used in the messages, since staged is only a path in the
    // temporary folder.
    return checkAndRestore(name, staged, target, only, output);
}

} // namespace

} // namespace varntool
