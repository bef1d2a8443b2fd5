/*
 * Makes one backup on request and turns its outcome into output and an exit code. runBackup checks
 * the arguments, then askProgram tries the running program over a local socket; only when no
 * program answers does attemptHere run the same kind of attempt in this process, driving a
 * VarnBackupRoute with a local event loop. Both ways end in an Answer, which tell prints: the
 * backup's name on standard output, reasons and warnings as errors. Steps go to the error stream,
 * so a script that reads standard output gets the name alone.
 */
#include "ToolCommon.h"

#include "VarnBackupRequest.h"
#include "VarnBackupRoute.h"
#include "VarnBackupSettings.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnRestoreJournal.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"
#include "ZephCommon.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace varntool {

namespace {

// The exit codes are spelled out here as numbers, so a change in exitCodeOf or in the constants it
// returns must be made in this text too.
const char *const kBackupHelp =
    "Usage: VarnBackupTool backup [--kind folder|archive]\n"
    "\n"
    "Makes a backup now, the same attempt as the planned one of the day: the web service VarnTomcat must\n"
    "run, the backup folder must take writes and have room, the backup is recorded in backupInfo.log,\n"
    "backups past their retention go and the off-site copy follows, as after a planned backup. The\n"
    "name of the new backup is printed when it is whole.\n"
    "\n"
    "  --kind folder|archive   this backup as a folder copy or as one zip archive, whatever BackupType\n"
    "                          says; the setting itself is not changed\n"
    "\n"
    "While VarnServerAutoBackup runs, the program makes the backup and the tool shows its steps; only the\n"
    "program's own account and the administrator (root) may ask it. When the program does not run, the\n"
    "tool makes the backup itself; run it then as the account the program runs as. Never two backups at\n"
    "once: while one is being made (planned, or asked for), the tool says so and makes none. The planned\n"
    "backup of the day still runs, unless this one ended in its minute.\n"
    "\n"
    "Exit code 0 when the backup is whole, 2 when the arguments are wrong, 3 when the backup failed,\n"
    "4 when it is whole but its PostgreSQL data is an unproven copy, 5 when the web service is not\n"
    "running, 6 when the backup folder cannot be made or written or has no room, 7 when a backup is\n"
    "being made already, 8 when this account may not ask the running program.\n";

using varnbackuprequest::Answer;
using varnbackuprequest::Result;

// How long the running program may take to accept a connection.
constexpr int kConnectWaitMs = 5000;

// BadRequest shares its code with wrong arguments, as both mean that the request itself was not
// understood. A result without a case of its own counts as a failed backup.
int exitCodeOf(Result result)
{
    switch (result) {
    case Result::Success:
        return ExitOk;
    case Result::Unproven:
        return ExitWholeWithWarning;
    case Result::ServiceDown:
        return ExitServiceDown;
    case Result::DiskRefused:
        return ExitDiskRefused;
    case Result::Busy:
        return ExitBusy;
    case Result::Refused:
        return ExitNotPermitted;
    case Result::BadRequest:
        return ExitError;
    case Result::Failed:
    default:
        return ExitFailed;
    }
}

// Prints the end: the name on standard output when whole, the reason as the one-line error otherwise.
int tell(const Answer &answer, ToolOutput &output)
{
    switch (answer.result) {
    case Result::Success:
        output.out << answer.backup << '\n';
        break;
    // The name still goes to standard output, since the backup can be used; only the warning and
    // the exit code tell this case from a full success.
    case Result::Unproven:
        output.out << answer.backup << '\n';
        output.error(QStringLiteral("warning: the backup %1 is whole, but its PostgreSQL data is an unproven "
                                    "copy: %2")
                         .arg(answer.backup, answer.reason));
        break;
    case Result::ServiceDown:
        output.error(QStringLiteral("no backup was made: the web service %1 is not running; start it and run "
                                    "backup again")
                         .arg(varnconst::kWebServiceName));
        break;
    case Result::Busy:
        output.error(QStringLiteral("no backup was made: a backup is being made already; wait for it "
                                    "('VarnBackupTool status' shows the last one)"));
        break;
    case Result::Refused:
        output.error(QStringLiteral("no backup was made: %1").arg(answer.reason));
        break;
    // Failed, DiskRefused and BadRequest end here. The backup's name decides the wording: without
    // one the attempt never got as far as a backup, with one the user learns which backup not to
    // rely on.
    default:
        output.error(answer.backup.isEmpty()
                         ? QStringLiteral("no backup was made: %1").arg(answer.reason)
                         : QStringLiteral("the backup %1 failed: %2").arg(answer.backup, answer.reason));
        break;
    }
    output.out.flush();
    return exitCodeOf(answer.result);
}

// Nothing is written when the progress does not go to a terminal, which keeps logs and pipes free
// of step lines. The flush makes a step visible while the long work after it runs.
void showStep(ToolOutput &output, const QString &text)
{
    if (!output.progressOnTerminal)
        return;
    output.err << QStringLiteral("  ") << text << '\n';
    output.err.flush();
}

// Asks the running program over its channel and relays its steps. False when no program answers there.
bool askProgram(const QString &kind, ToolOutput &output, Answer &answer)
{
    QLocalSocket channel;
    channel.connectToServer(varnbackuprequest::channelName());
    if (!channel.waitForConnected(kConnectWaitMs)) {
        // An access error means that a program is listening but does not let this account in. It
        // is answered as Refused and returned as true, because false would send the caller on to
        // make a backup beside the running program. Other errors, a timeout of 5000 ms included,
        // count as no program.
        if (channel.error() != QLocalSocket::SocketAccessError)
            return false;
        answer = {Result::Refused, QString(),
                  QStringLiteral("this account may not ask the running program for a backup; run it as the "
                                 "program's account or as root")};
        return true;
    }
    showStep(output, QStringLiteral("the running program makes the backup"));
    channel.write(varnbackuprequest::requestLine(kind));
    channel.flush();
    for (;;) {
        // Whole lines are taken before the connection's state is looked at, so an outcome sent
        // just before the program closed the channel is still read. readLine gives true for the
        // line that holds the outcome and has then filled answer; otherwise the line was a step to
        // show.
        while (channel.canReadLine()) {
            QString step;
            if (varnbackuprequest::readLine(channel.readLine(), step, answer))
                return true;
            showStep(output, step);
        }
        if (channel.state() != QLocalSocket::ConnectedState && !channel.bytesAvailable())
            break;
        // A backup takes as long as it takes: no time limit while the program keeps the line open.
        channel.waitForReadyRead(-1);
    }
    // This also returns true: the program had taken the connection and may have begun a backup, so
    // the tool must not start one of its own.
    answer = {Result::Failed, QString(),
              QStringLiteral("the program ended the request without telling the outcome (was it stopped?); "
                             "see its log")};
    return true;
}

// The program's log of the day, when it is there: the tool's attempt is logged where the program's are.
// A missing one is not created: it would belong to this account, and the program could not write it.
void logToProgramLog()
{
    const QString path = VarnUtils::getServerPath() +
                         varnconst::kLogFileTemplate.arg(VarnClock::now().toString(varnconst::kDateFormat));
    // The log is only joined when it exists as a plain file; without one, the attempt goes on and
    // leaves no log file.
    if (QFileInfo(path).isFile())
        VarnServerSettingLog::initLog(path.toUtf8(), 0);
    // The log lines are not repeated on the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

// The attempt made here, with the program's locks, when the program does not run.
Answer attemptHere(const QString &kind, ToolOutput &output)
{
#ifndef Q_OS_WIN
    // What the attempt writes (the backup, backupInfo.log, the news) must stay the program's to keep
    // and remove: root writing it in the program's place would leave files the program cannot touch.
    const QFileInfo serverFolder(VarnUtils::getServerPath());
    // The effective user counts, as that is who will own the new files. A server folder that does
    // not exist has no owner to compare with and passes this check.
    if (serverFolder.exists() && serverFolder.ownerId() != ::geteuid())
        return {Result::Refused, QString(),
                QStringLiteral("the program does not run, and this account is not the owner of the server "
                               "data folder %1, whose backups it would write; run it as %2, the account the "
                               "program runs as")
                    .arg(serverFolder.filePath(), serverFolder.owner())};
#endif
    logToProgramLog();
    showStep(output, QStringLiteral("the program does not run: the tool makes the backup"));
    // No backup of a server whose restore stopped half-way: that restore is finished first.
    for (const QString &line : varnrestorejournal::finishUnfinished(VarnUtils::getServerPath()))
        showStep(output, line);

    // One read serves the whole attempt, so the folder, the days to keep and the off-site target
    // belong to the same state of the settings.
    const VarnBackupSettings settings = VarnBackupSettings::read();
    if (settings.backupFolderIsDefault)
        forceDirectories(settings.backupFolder);
    VarnBackupAttempt attempt =
        VarnBackupAttempt::begin(settings, settings.backupFolder, settings.backupDays, VarnClock::now());
    // This and the kind below must be set before route.begin gets the attempt. The kind changes
    // only the attempt's own settings: '--kind archive' with a stored folder type makes one
    // archive, and the stored type stays. An empty kind keeps the stored type.
    attempt.askedFor = true;
    if (!kind.isEmpty())
        attempt.settings.backupType =
            kind == QLatin1String("folder") ? varnconst::kFolderBackupType : varnconst::kArchiveBackupType;

    Answer answer;
    QEventLoop loop;
    bool ended = false;
    bool offsiteRoundDone = false;
    // The slots below hold references to answer, loop, both flags and attempt. The route is
    // declared after them and so is destroyed first, while they are still alive; keep that order.
    VarnBackupRoute route;
    // All three signals are connected before route.begin, so one that is sent from within begin is
    // not lost.
    QObject::connect(&route, &VarnBackupRoute::progress, &loop,
                     [&output](const QString &text) { showStep(output, text); });
    QObject::connect(&route, &VarnBackupRoute::attemptEnded, &loop,
                     [&](const VarnBackupAttempt &, const VarnOutcome &outcome, const QString &unproven) {
                         ended = true;
                         // A success with an empty unproven text is Success, with any text it is
                         // Unproven and the text becomes the reason. Without success, BKFailed
                         // gives Failed and every other state gives DiskRefused, so a new state of
                         // VarnOutcome would be reported as a disk problem unless it is handled
                         // here.
                         if (outcome.succeeded())
                             answer = {unproven.isEmpty() ? Result::Success : Result::Unproven,
                                       QFileInfo(attempt.backupPath).fileName(), unproven};
                         else
                             answer = {outcome.state == varncommonutils::BKFailed ? Result::Failed
                                                                                  : Result::DiskRefused,
                                       QFileInfo(attempt.backupPath).fileName(), outcome.reason};
                         loop.quit();
                     });
    QObject::connect(&route, &VarnBackupRoute::offsiteRoundEnded, &loop, [&] {
        offsiteRoundDone = true;
        loop.quit();
    });
    // ServiceDown, Busy and Stopping return at once, without waiting for a signal. Refused goes on
    // like Started: its reason arrives through attemptEnded, and the wait below would not end
    // without that signal.
    switch (route.begin(attempt)) {
    case VarnBackupRoute::ServiceDown:
        return {Result::ServiceDown, QString(), QString()};
    case VarnBackupRoute::Busy:
    case VarnBackupRoute::Stopping:
        return {Result::Busy, QString(), QString()};
    case VarnBackupRoute::Refused:
    case VarnBackupRoute::Started:
        break;
    }
    // The flag decides, not the return of exec(). quit() has no effect on a loop that is not
    // running, so an attempt that ended inside begin is seen by the flag alone; and if the
    // off-site signal ends the loop first, it is entered again.
    while (!ended)
        loop.exec();
    // The off-site round that follows a success is part of the attempt: it is waited for.
    if ((answer.result == Result::Success || answer.result == Result::Unproven) &&
        !attempt.settings.offsite.path.trimmed().isEmpty()) {
        while (!offsiteRoundDone)
            loop.exec();
    }
    return answer; // the route waits for the retention pass as it goes
}

} // namespace

int runBackup(const QStringList &arguments, ToolOutput &output)
{
    if (wantsHelp(arguments)) {
        output.out << kBackupHelp;
        return ExitOk;
    }
    // Empty means that --kind was not given and the stored type applies.
    QString kind;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--kind")) {
            // The value is taken by moving i on, so the loop does not see it as an argument of its
            // own. With '--kind' as the last argument the value is empty and the check below
            // refuses it. If --kind is given twice, the last one counts.
            kind = i + 1 < arguments.size() ? arguments.at(++i) : QString();
            if (kind != QLatin1String("folder") && kind != QLatin1String("archive")) {
                output.error(QStringLiteral("--kind takes folder or archive, not '%1'").arg(kind));
                return ExitError;
            }
        } else {
            output.error(QStringLiteral("unexpected argument '%1'; run 'VarnBackupTool backup --help'")
                             .arg(arguments.at(i)));
            return ExitError;
        }
    }
    Answer answer;
    // False is the only sign that no program runs. Refusals and lost connections come back as true
    // with an answer, so they never lead to an attempt here.
    if (!askProgram(kind, output, answer))
        answer = attemptHere(kind, output);
    return tell(answer, output);
}

} // namespace varntool
