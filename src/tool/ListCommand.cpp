/*
 * Prints the backups of the backup folder as a text table or, with --json, as one JSON object.
 * runList first gathers what both forms share: the backups, the settings with their warnings, the
 * backups kept for a week or month, the last recorded success and the copies at the off-site
 * target. Then it writes one of the two forms and returns. An off-site target that cannot be
 * listed is told in the output and leaves the exit code at ExitOk.
 */
#include "ToolCommon.h"
#include "ToolOffsite.h"

#include "VarnBackupSettings.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnDamageRecord.h"
#include "VarnRetentionRule.h"
#include "VarnServerConfig.h"
#include "VarnUnprovenDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <functional>

namespace varntool {

namespace {

// Names the marks and JSON keys that runList writes, so a change to them there belongs here too.
const char *const kListHelp =
    "Usage: VarnBackupTool list [--json]\n"
    "\n"
    "Lists the backups in the configured backup folder, newest first: name, kind (folder or archive),\n"
    "size (the bytes of its files; a folder backup's read from its summary, .varn-summary, while that\n"
    "belongs to its manifest, else summed from the folder), and whether it is complete (a backup still\n"
    "being written, or left by an attempt that was stopped, is incomplete; so is an empty file or folder\n"
    "under a backup's name, and a folder backup with an item missing or a link, or with an entry that is\n"
    "not part of a backup: 'verify' names it).\n"
    "A backup whose PostgreSQL data (pgsql) is an unproven file copy of the running database (it could\n"
    "not be taken through PostgreSQL's backup protocol) says so, with the reason, on a line below it.\n"
    "A folder backup in which 'verify' found files whose content is not as it was backed up says how many\n"
    "on a line below it, as long as its last 'verify' found them.\n"
    "With an off-site target (BackUpParameters/offsitepath), the target is listed too and each backup\n"
    "says whether a complete copy of it is there ('off-site') or not ('local only'); backups that are\n"
    "only there (an off-site repository keeps them longer, say) follow, marked 'off-site only'\n"
    "('VarnBackupTool restore NAME --from-offsite' takes them back).\n"
    "A backup older than the retention days that retention keeps as the newest of a kept week or month\n"
    "(BackUpParameters/backupkeepweekly, backupkeepmonthly) says so: 'kept: week 2026-W49, month 2026-11'.\n"
    "Ends with the last success recorded in backupInfo.log.\n"
    "\n"
    "  --json   one JSON object: backupFolder, lastSuccess (null when none), backups[] with name, path,\n"
    "           kind, size (bytes), complete, time (ISO 8601, local time), unprovenDatabase (the reason,\n"
    "           or null), damagedFiles (the files its last verify found damaged, 0 for none), offsite\n"
    "           (true or false; null without a target or when it cannot be reached), keptWeek\n"
    "           (\"2026-W49\") and keptMonth (\"2026-11\"), null when not kept for one;\n"
    "           offsiteTarget and offsiteError (null when none), offsiteOnly[] (the names only there)\n";

QString kindOf(const ToolBackup &backup)
{
    return backup.entry.isFolder ? QStringLiteral("folder") : QStringLiteral("archive");
}

// The backups retention keeps beyond its days for a week or a month, judged as the program's next pass
// would judge them now under the current settings, by name.
QMap<QString, VarnRetentionDecision> keptForPeriods(const QList<ToolBackup> &backups,
                                                    const VarnBackupSettings &settings)
{
    QList<VarnRetentionCandidate> candidates;
    for (const ToolBackup &backup : backups) {
        // An unfinished backup is not offered to the rule, so it cannot count as the newest of a
        // week or month in place of a finished one.
        if (!backup.unfinished)
            candidates.append({backup.entry.name, backup.entry.stamp});
    }
    // The values are positional: days, then weeks, then months, in the order of the policy's
    // fields.
    const VarnRetentionPolicy policy{settings.backupDays, settings.keepWeekly, settings.keepMonthly};
    QMap<QString, VarnRetentionDecision> kept;
    for (const VarnRetentionDecision &decision :
         varnretention::decide(candidates, VarnClock::today(), policy)) {
        // Decisions without a week or month are left out, so kept.contains(name) alone tells
        // runList whether to print the mark.
        if (!decision.keptWeek.isEmpty() || !decision.keptMonth.isEmpty())
            kept.insert(decision.name, decision);
    }
    return kept;
}

// "kept: week 2026-W49, month 2026-11".
QString keptText(const VarnRetentionDecision &decision)
{
    // Needs a decision with at least one period, as keptForPeriods collects them; with neither the
    // text would end after "kept: ".
    QStringList periods;
    if (!decision.keptWeek.isEmpty())
        periods << QStringLiteral("week ") + decision.keptWeek;
    if (!decision.keptMonth.isEmpty())
        periods << QStringLiteral("month ") + decision.keptMonth;
    return QStringLiteral("kept: ") + periods.join(QStringLiteral(", "));
}

// The files the last verify of a folder backup found damaged (see VarnDamageRecord).
int damagedFiles(const ToolBackup &backup)
{
    // An archive counts as 0 without a look at any record, so its row gets no damage line.
    return backup.entry.isFolder ? varndamagerecord::recordedIn(backup.entry.path).size() : 0;
}

QJsonValue textOrNull(const QString &text)
{
    // A default QJsonValue is null, so a reader of the JSON can test for null instead of for an
    // empty string.
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

int runList(const QStringList &arguments, ToolOutput &output)
{
    if (wantsHelp(arguments)) {
        output.out << kListHelp;
        return ExitOk;
    }
    bool json = false;
    for (const QString &argument : arguments) {
        // Giving --json twice does no harm. Any other argument ends the command here, before the
        // backups are listed.
        if (argument == QLatin1String("--json")) {
            json = true;
        } else {
            output.error(
                QStringLiteral("list does not take '%1'; see 'VarnBackupTool list --help'").arg(argument));
            return ExitError;
        }
    }

    const QList<ToolBackup> backups = allBackups();
    const VarnBackupSettings settings = VarnBackupSettings::read();
    // Warnings go to err, not out, so that with --json out holds nothing but the JSON object.
    for (const QString &warning : settings.warnings)
        output.err << QStringLiteral("VarnBackupTool: warning: ") << warning << '\n';
    const QMap<QString, VarnRetentionDecision> kept = keptForPeriods(backups, settings);
    QString unreadable;
    // An invalid time means either that no success is recorded or that the record cannot be read;
    // unreadable, filled with the reason, tells the two apart in the text form.
    const QDateTime last = lastRecordedSuccess(&unreadable);
    QStringList offsiteCopies;
    QString offsiteError;
    // False without a target as well as when the target cannot be listed. offsiteSet below
    // separates the two, so that a missing target is not shown as an error.
    const bool offsiteListed = offsiteCopiesNow(offsiteCopies, offsiteError);
    const QString offsiteTarget = VarnServerConfig().getOffsite().path;
    const bool offsiteSet = !offsiteTarget.isEmpty();
    const QString lastText = last.isValid() ? last.toString(varnconst::kDateTimeFormat) : QString();
    // Begins with all the off-site names and loses those that are here too: with copies A and B
    // there and only B here, A remains. An incomplete local backup also takes its name out, since
    // backups holds it as well.
    QStringList offsiteOnly = offsiteCopies;
    for (const ToolBackup &backup : backups)
        offsiteOnly.removeAll(backup.entry.name);
    // Descending order of the names as text; it is newest first because a backup's name carries
    // the time it began.
    std::sort(offsiteOnly.begin(), offsiteOnly.end(), std::greater<QString>()); // newest first

    if (json) {
        QJsonArray list;
        for (const ToolBackup &backup : backups) {
            const QString unproven = varnunproven::reasonIn(backup.entry.path);
            // The size goes in as a double, which is exact for whole numbers up to 2^53. For a
            // name that is not in kept, value() gives an empty decision, so both kept keys become
            // null. The off-site key is null, not false, when the copies could not be listed,
            // since nothing is then known about them.
            list.append(QJsonObject{
                {QStringLiteral("name"), backup.entry.name},
                {QStringLiteral("path"), backup.entry.path},
                {QStringLiteral("kind"), kindOf(backup)},
                {QStringLiteral("size"), static_cast<double>(backupSize(backup))},
                {QStringLiteral("complete"), backup.complete},
                {QStringLiteral("time"), backup.entry.stamp.toString(Qt::ISODate)},
                {QStringLiteral("unprovenDatabase"), textOrNull(unproven)},
                {QStringLiteral("damagedFiles"), damagedFiles(backup)},
                {QStringLiteral("offsite"),
                 offsiteListed ? QJsonValue(offsiteCopies.contains(backup.entry.name)) : QJsonValue()},
                {QStringLiteral("keptWeek"), textOrNull(kept.value(backup.entry.name).keptWeek)},
                {QStringLiteral("keptMonth"), textOrNull(kept.value(backup.entry.name).keptMonth)}});
        }
        // The error is filled in only when a target is set but could not be listed; with no target
        // both off-site keys are null and offsiteOnly is empty.
        const QJsonObject document{
            {QStringLiteral("backupFolder"), backupFolder()},
            {QStringLiteral("lastSuccess"), last.isValid() ? QJsonValue(lastText) : QJsonValue()},
            {QStringLiteral("backups"), list},
            {QStringLiteral("offsiteTarget"), offsiteSet ? QJsonValue(offsiteTarget) : QJsonValue()},
            {QStringLiteral("offsiteError"),
             offsiteSet && !offsiteListed ? QJsonValue(offsiteError) : QJsonValue()},
            {QStringLiteral("offsiteOnly"), QJsonArray::fromStringList(offsiteOnly)}};
        output.out << QJsonDocument(document).toJson(QJsonDocument::Indented);
        return ExitOk;
    }

    output.out << "Backups in " << backupFolder() << ", newest first:\n";
    // Without a target the line is left out altogether; with one it gives either the count of
    // copies or the reason why they cannot be listed.
    if (offsiteSet)
        output.out << "Off-site target " << offsiteTarget << ": "
                   << (offsiteListed ? QStringLiteral("%1 complete copies").arg(offsiteCopies.size())
                                     : QStringLiteral("cannot be listed: ") + offsiteError)
                   << '\n';
    if (backups.isEmpty())
        output.out << "  (none)\n";
    for (const ToolBackup &backup : backups) {
        // The widths 36, 8 and 11 are minimums: a longer name is not cut but pushes the rest of
        // its row to the right.
        output.out << "  " << backup.entry.name.leftJustified(36) << ' ' << kindOf(backup).leftJustified(8)
                   << ' ' << humanSize(backupSize(backup)).rightJustified(11) << "  "
                   << (backup.complete ? "complete" : "incomplete");
        // Without a list of copies neither word would be known to be true, so the row carries
        // none.
        if (offsiteListed)
            output.out << "  " << (offsiteCopies.contains(backup.entry.name) ? "off-site" : "local only");
        if (kept.contains(backup.entry.name))
            output.out << "  " << keptText(kept.value(backup.entry.name));
        output.out << '\n';
        // Asked for after the row has ended, so that the reason stands on a line of its own below
        // it.
        const QString unproven = varnunproven::reasonIn(backup.entry.path);
        if (!unproven.isEmpty())
            output.out << "      unproven database copy: " << unproven << '\n';
        const int damaged = damagedFiles(backup);
        if (damaged > 0)
            output.out << "      damaged: verify found " << damaged << (damaged == 1 ? " file" : " files")
                       << " whose content is not as it was backed up\n";
    }
    // Only the names are known for these, so there is no kind or size; the same indent and width
    // keep them in line with the rows above.
    for (const QString &name : offsiteOnly)
        output.out << "  " << name.leftJustified(36) << "  off-site only\n";
    // A valid time comes first; without one, an empty unreadable gives "none" and a filled one
    // gives "unknown" with its reason, so a record that cannot be read does not pass for an empty
    // one.
    output.out << "Last success recorded in backupInfo.log: "
               << (!lastText.isEmpty()    ? lastText
                   : unreadable.isEmpty() ? QStringLiteral("none")
                                          : QStringLiteral("unknown, it cannot be read (%1)").arg(unreadable))
               << '\n';
    return ExitOk;
}

} // namespace varntool
