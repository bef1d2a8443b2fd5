#include "ToolCommon.h"

#include "VarnBackupInUse.h"

namespace varntool {

namespace {

const char *const kVerifyHelp =
    "Usage: VarnBackupTool verify [NAME | --all]\n"
    "\n"
    "Reads a backup back and checks that it can be restored: every archive entry is inflated and\n"
    "checked against its CRC, every file of a folder backup is read, and the copy of the project\n"
    "database must open and pass SQLite's integrity check. A backup must also have the shape of one:\n"
    "an empty file or folder under a backup's name is none, and a folder backup holds each item as\n"
    "itself (never a link) and nothing else. Without NAME the newest backup is checked.\n"
    "\n"
    "  NAME    a backup's name as 'list' shows it, or the path of a backup kept elsewhere\n"
    "  --all   every backup in the backup folder but the unfinished ones\n"
    "\n"
    "Each damaged entry is named. Exit code 0 when every backup checked is whole, 1 when one is\n"
    "damaged, 2 when the backup cannot be found or the arguments are wrong.\n";

// Checks one backup and writes its verdict; true when it is whole.
bool verifyOne(const ToolBackup &backup, ToolOutput &output)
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
    } else {
        output.out << backup.entry.name << ": DAMAGED\n";
        for (const VarnVerifyProblem &problem : result.problems)
            output.out << "  " << problem.entry << ": " << problem.reason << '\n';
    }
    output.out.flush();
    return result.isWhole();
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
    for (const ToolBackup &backup : chosen)
        allWhole = verifyOne(backup, output) && allWhole;
    return allWhole ? ExitOk : ExitDamaged;
}

} // namespace varntool
