// VarnBackupTool: the administrator's command-line tool for the backups VarnServerAutoBackup makes:
// make one now, list them, verify them, restore one, find a file's versions in them, and report the backup
// status to a monitoring system.

#include "Terminal.h"
#include "ToolCommon.h"
#include "VarnClock.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

const char *const kUsage =
    "Usage: VarnBackupTool COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  backup    make a backup now, the same attempt as the planned one of the day\n"
    "  list      list the backups in the backup folder\n"
    "  verify    read a backup back and check that it can be restored\n"
    "  restore   restore a backup into the server data folder or another folder\n"
    "  find      every backup that holds a file matching a pattern, or a project by its name\n"
    "  status    last success, next planned backup, free space, web service (monitoring plugin)\n"
    "\n"
    "Run 'VarnBackupTool COMMAND --help' for a command's arguments and exit codes.\n";

} // namespace

// Takes the first argument as the command, passes the rest to that command's function and returns
// its result as the exit code of the process. A command function therefore never sees its own name
// among its arguments.
int main(int argc, char *argv[])
{
    // Comes before everything else in main, so it precedes any date that a command reads or
    // prints.
    VarnClock::readTimeZoneOnce();
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // output holds references to both streams, so they are declared before it and outlive it. The
    // terminal test looks at standard error because the bars are drawn there; sending standard
    // output to a file does not turn them off.
    varntool::ToolOutput output{out, err, platform::isTerminal(platform::StandardError)};

    QStringList arguments = QCoreApplication::arguments().mid(1);
    // takeFirst needs a non-empty list, hence the test. It also removes the command, which leaves
    // only its arguments.
    const QString verb = arguments.isEmpty() ? QString() : arguments.takeFirst();
    if (verb == QLatin1String("backup"))
        return varntool::runBackup(arguments, output);
    if (verb == QLatin1String("list"))
        return varntool::runList(arguments, output);
    if (verb == QLatin1String("verify"))
        return varntool::runVerify(arguments, output);
    if (verb == QLatin1String("restore"))
        return varntool::runRestore(arguments, output);
    if (verb == QLatin1String("find"))
        return varntool::runFind(arguments, output);
    if (verb == QLatin1String("status"))
        return varntool::runStatus(arguments, output);
    // Help that was asked for goes to standard output and counts as success, while a missing or
    // unknown command ends below with an error line and code 2.
    if (verb == QLatin1String("--help") || verb == QLatin1String("-h") || verb == QLatin1String("help")) {
        out << kUsage;
        return varntool::ExitOk;
    }
    output.error(verb.isEmpty()
                     ? QStringLiteral("name a command; run 'VarnBackupTool --help' to see them")
                     : QStringLiteral("unknown command '%1'; run 'VarnBackupTool --help' to see the commands")
                           .arg(verb));
    return varntool::ExitError;
}
