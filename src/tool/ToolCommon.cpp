/*
 * Builds the list of backups that the verbs choose from and gives them shared ways to size a
 * backup and write output. allBackups merges finished and unfinished names into one sorted list,
 * and findBackup searches that list by name before it tries the text as a path. The list is built
 * anew on each call, so two calls can differ when a backup is made or removed in between. A
 * ProgressBar draws over one line of the error stream and wipes it when it goes out of scope.
 */
#include "ToolCommon.h"

#include "VarnBackupInfo.h"
#include "VarnBackupShape.h"
#include "VarnFileUtils.h"
#include "VarnServerConfig.h"
#include "VarnSuccessRecord.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace varntool {

namespace {

constexpr int kBarWidth = 30;
constexpr qint64 kQuietMs = 500; // short work shows no bar

} // namespace

void ToolOutput::error(const QString &text)
{
    err << QStringLiteral("VarnBackupTool: ") << text << '\n';
    err.flush();
}

QString backupFolder()
{
    return VarnServerConfig().getBackupPath(false);
}

QList<ToolBackup> allBackups()
{
    const QString folder = backupFolder();
    QList<ToolBackup> backups;
    // A final name alone does not make a backup complete: an empty file, or a folder whose items are
    // links or missing, was put there by something else than a backup that ended well.
    for (const VarnBackupEntry &entry : varnbackupcatalog::listBackups(folder))
        backups.append({entry, false, varnbackupshape::problemsOf(entry.path).isEmpty()});
    for (const QString &path : varnbackupcatalog::listUnfinished(folder)) {
        const QFileInfo info(path);
        VarnBackupEntry entry{info.fileName(), path,
                              varnbackupcatalog::stampOfUnfinishedName(info.fileName()), info.isDir()};
        // An unfinished backup is marked incomplete without a look at its shape, so the two flags
        // are never both true.
        backups.append({entry, true, false});
    }
    // Callers rely on this order: verify takes the first finished entry as the newest. Equal
    // stamps fall back to the name, in descending order, which keeps the result independent of the
    // order the folder was read in.
    std::stable_sort(backups.begin(), backups.end(), [](const ToolBackup &a, const ToolBackup &b) {
        return a.entry.stamp != b.entry.stamp ? a.entry.stamp > b.entry.stamp : a.entry.name > b.entry.name;
    });
    return backups;
}

bool findBackup(const QString &name, ToolBackup &found, ToolOutput &output)
{
    for (const ToolBackup &backup : allBackups()) {
        if (backup.entry.name == name) {
            found = backup;
            return true;
        }
    }
    // A path names a backup kept elsewhere (copied to another disk, say).
    const QFileInfo info(name);
    // A separator is required, so a mistyped plain name is reported as unknown and never matched
    // against the current folder.
    if ((name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) && info.exists()) {
        // The stamp stays invalid, since a backup kept elsewhere takes no part in the sorting by
        // date.
        found.entry = {info.fileName(), info.absoluteFilePath(), QDateTime(), info.isDir()};
        found.unfinished = false;
        found.complete = varnbackupshape::problemsOf(found.entry.path).isEmpty();
        return true;
    }
    output.error(
        QStringLiteral("there is no backup named %1 in %2; run 'VarnBackupTool list' to see the backups")
            .arg(name, backupFolder()));
    return false;
}

quint64 backupSize(const ToolBackup &backup)
{
    return getBackupSize(backup.entry.path);
}

quint64 backupSpaceNeeded()
{
    // The same measure as the daemon's disk check before each backup.
    return getBackupItemsSize(backupFolder());
}

QDateTime lastRecordedSuccess(QString *unreadable)
{
    const VarnSuccessRecord record = VarnSuccessRecord::read(VarnBackupInfo::backupInfoFilePath());
    if (unreadable)
        *unreadable = record.unreadable;
    return record.newest;
}

bool wantsHelp(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
}

ProgressBar::ProgressBar(ToolOutput &output, const QString &label) : output(output), label(label)
{
    clock.start();
}

ProgressBar::~ProgressBar()
{
    // A bar that was never drawn leaves the stream untouched. Otherwise 110 blanks cover the line,
    // and the second return puts the cursor back at its start for the next output.
    if (drawn) {
        output.err << '\r' << QString(kBarWidth + 80, QLatin1Char(' ')) << '\r';
        output.err.flush();
    }
}

void ProgressBar::update(const VarnVerifyProgress &progress)
{
    if (!output.progressOnTerminal || clock.elapsed() < kQuietMs)
        return;
    // Bytes measure the work best; entries stand in when the byte total is zero, and with both
    // totals zero the bar is full, so there is no division by zero. For example, 50 of 200 bytes
    // give 0.25 * 30 = 7.5, cut to 7 marks and 23 dots.
    const double share = progress.bytesTotal ? static_cast<double>(progress.bytesDone) / progress.bytesTotal
                         : progress.entriesTotal
                             ? static_cast<double>(progress.entriesDone) / progress.entriesTotal
                             : 1.0;
    // The clamp keeps both character counts from going negative should more be done than the total
    // announced.
    const int filled = std::clamp(static_cast<int>(share * kBarWidth), 0, kBarWidth);
    output.err << '\r' << label << QStringLiteral(" [") << QString(filled, QLatin1Char('#'))
               << QString(kBarWidth - filled, QLatin1Char('.')) << QStringLiteral("] ")
               << progress.entriesDone << '/' << progress.entriesTotal << QStringLiteral(" entries, ")
               << humanSize(progress.bytesDone) << " / " << humanSize(progress.bytesTotal) << "   ";
    output.err.flush();
    drawn = true;
}

} // namespace varntool
