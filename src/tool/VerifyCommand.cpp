#include "ToolCommon.h"

#include "VarnBackupInUse.h"
#include "VarnDamageRecord.h"

namespace varntool {

namespace {

const char *const kVerifyHelp =
    "Usage: VarnBackupTool verify [NAME | --all]\n"
    "\n"
    "Reads a backup back and checks that it can be restored: every archive entry is inflated and\n"
    "checked against its CRC, every file of a folder backup is read and checked against the content\n"
    "hash, size, time and permissions its manifest lists, and the copy of the project database must\n"
    "open and pass SQLite's integrity check. A backup must also have the shape of one: an empty file or\n"
    "folder under a backup's name is none, and a folder backup holds each item as itself (never a link)\n"
    "and nothing else. Without NAME the newest backup is checked. Files of a folder backup that differ\n"
    "from its manifest are recorded in it, so that the next backup copies them afresh instead of\n"
    "linking them.\n"
    "\n"
    "  NAME    a backup's name as 'list' shows it, or the path of a backup kept elsewhere\n"
    "  --all   every backup in the backup folder but the unfinished ones\n"
    "\n"
    "Each damaged entry is named. Exit code 0 when every backup checked is whole, 1 when one is\n"
    "damaged, 2 when the backup cannot be found or the arguments are wrong, 4 when every backup is\n"
    "whole but one holds the server's project database as it was already damaged on the server when\n"
    "it was backed up (it restores, with everything else; the warning names the database).\n";

// Checks one backup and writes its verdict.
VarnVerifyResult verifyOne(const ToolBackup &backup, ToolOutput &output)
{
    // Retention leaves the backup alone while it is read.
    const VarnBackupInUse reading(backup.entry.path);
    VarnBackupVerifier verifier;
    VarnVerifyResult result;
    {
        ProgressBar bar(output, backup.entry.name);
        verifier.setProgressCallback([&bar](const VarnVerifyProgress &progress) { bar.update(progress); });
        result = verifier.verify(backup.entry.path);
    }
    if (result.isWhole()) {
        output.out << backup.entry.name << ": OK (" << result.entries << " entries, "
                   << humanSize(result.bytes) << " read)\n";
        if (!result.note.isEmpty())
            output.out << "  note: " << result.note << '\n';
        for (const VarnVerifyProblem &warning : result.warnings)
            output.out << "  warning: " << warning.entry << ": " << warning.reason << '\n';
    } else {
        output.out << backup.entry.name << ": DAMAGED\n";
        for (const VarnVerifyProblem &problem : result.problems)
            output.out << "  " << problem.entry << ": " << problem.reason << '\n';
    }
    output.out.flush();
    // What differs from the manifest is kept in the backup: the next backup copies those files afresh
    // instead of linking them. Without a whole manifest nothing can be told, and an earlier record stays.
    QString failure;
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
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments.first().startsWith(QLatin1String("--")) &&
                                 arguments.first() != QLatin1String("--all"))) {
        output.error(
            QStringLiteral("verify takes one backup name or --all; see 'VarnBackupTool verify --help'"));
        return ExitError;
    }

    QList<ToolBackup> chosen;
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--all")) {
        // Every backup under a final name, so that one tampered with since it was written is reported.
        for (const ToolBackup &backup : allBackups()) {
            if (!backup.unfinished)
                chosen << backup;
        }
        if (chosen.isEmpty()) {
            output.error(QStringLiteral("there is no complete backup in %1").arg(backupFolder()));
            return ExitError;
        }
        if (arguments.isEmpty())
            chosen = chosen.mid(0, 1);
    } else {
        ToolBackup backup;
        if (!findBackup(arguments.first(), backup, output))
            return ExitError;
        chosen << backup;
    }

    bool allWhole = true;
    bool warned = false;
    for (const ToolBackup &backup : chosen) {
        const VarnVerifyResult result = verifyOne(backup, output);
        allWhole = result.isWhole() && allWhole;
        warned = warned || !result.warnings.isEmpty();
    }
    return !allWhole ? ExitDamaged : warned ? ExitWholeWithWarning : ExitOk;
}

} // namespace varntool
