#pragma once
// What the verbs of VarnBackupTool share: where the server and its backups are, the backups by name,
// output with one-line errors, and the progress bar.

#include "VarnBackupCatalog.h"
#include "VarnBackupVerifier.h"
#include "VarnSizeText.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace varntool {

// Exit codes shared by the verbs (status has its own, after the monitoring-plugin convention).
enum ExitCode
{
    ExitOk = 0,
    ExitDamaged = 1,          // verify, restore: a backup failed its check
    ExitNothingFound = 1,     // find: no backup holds a matching file
    ExitError = 2,            // wrong use, no such backup, refused
    ExitFailed = 3,           // restore: writing or moving failed; the current data is in place
    ExitWholeWithWarning = 4, // verify: whole, with a warning (see VarnVerifyResult::warnings); backup:
                              // whole with an unproven copy of the PostgreSQL data
    ExitServiceDown = 5,      // backup: the web service is not running
    ExitDiskRefused = 6,      // backup: the backup folder cannot be made or written, or has no room
    ExitBusy = 7,             // backup: a backup is being made already
    ExitNotPermitted = 8,     // backup: this account may not ask the running program
};

struct ToolOutput
{
    QTextStream &out;
    QTextStream &err;
    bool progressOnTerminal = false; // draw progress bars on err

    // "VarnBackupTool: <text>" as one line on err.
    void error(const QString &text);
};

// A backup of the backup folder, complete or not.
struct ToolBackup
{
    VarnBackupEntry entry;
    bool unfinished = false; // under an unfinished name: still being written, or left by a stopped attempt
    bool complete = true;    // under its final name and shaped as a backup (see VarnBackupShape)
};

// The configured backup folder, without creating it.
QString backupFolder();
// Every backup in the backup folder, complete and unfinished, newest first.
QList<ToolBackup> allBackups();
// The backup called name in the backup folder (a complete or unfinished one), or one given by its path.
// False with a one-line error written when there is none.
bool findBackup(const QString &name, ToolBackup &found, ToolOutput &output);
// Bytes a backup takes on disk (a folder's files summed).
quint64 backupSize(const ToolBackup &backup);
// Bytes the backup folder must have free for the next backup.
quint64 backupSpaceNeeded();
// The moment of the newest success in backupInfo.log; invalid when none is recorded or the record cannot
// be read, which unreadable (when given) then tells why.
QDateTime lastRecordedSuccess(QString *unreadable = nullptr);

// True when arguments hold --help or -h.
bool wantsHelp(const QStringList &arguments);

// Draws "[####....] done/total entries, MiB" on a terminal once the work has taken a moment; nothing
// when output goes elsewhere.
class ProgressBar
{
public:
    ProgressBar(ToolOutput &output, const QString &label);
    ~ProgressBar();
    void update(const VarnVerifyProgress &progress);

private:
    ToolOutput &output;
    QString label;
    QElapsedTimer clock;
    bool drawn = false;
};

int runList(const QStringList &arguments, ToolOutput &output);
int runVerify(const QStringList &arguments, ToolOutput &output);
int runRestore(const QStringList &arguments, ToolOutput &output);
int runStatus(const QStringList &arguments, ToolOutput &output);
int runFind(const QStringList &arguments, ToolOutput &output);
int runBackup(const QStringList &arguments, ToolOutput &output);

} // namespace varntool
