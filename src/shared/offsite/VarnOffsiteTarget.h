#pragma once
// Where the copies of good backups away from the server go: a folder (another disk, a mounted NAS, a
// share) or an rclone remote "NAME:path" (object storage, SFTP, ...); a remote always, and a folder when
// asked, keeps an encrypted restic repository instead of plain copies (VarnOffsiteRepository.h). The
// remote's address and credentials live in rclone's own configuration, never in serverconfig.ini. Entries
// on a target are named like the local backups ("yyyy-MM-dd-hh-mm-ss.bak"); a copy in progress has an
// unfinished name, so the target never shows a partial copy under a backup's name.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

struct VarnOffsiteSettings
{
    QString path;   // BackUpParameters/offsitepath; empty: no off-site copies
    QString rclone; // BackUpParameters/rclone: the rclone program (default beside this program, then PATH)
    int days = 0; // BackUpParameters/offsitedays: copies this many days old or older go (default backupdays)
    QString bwlimit; // BackUpParameters/offsitebwlimit: handed to rclone's --bwlimit; empty: none
    // BackUpParameters/offsitekeepweekly, offsitekeepmonthly: beyond the days, the newest copy of each of
    // this many weeks and months stays (default backupkeepweekly, backupkeepmonthly)
    int keepWeekly = 0;
    int keepMonthly = 0;
    // BackUpParameters/restic: the restic program (default beside this program, then PATH)
    QString restic;
    // BackUpParameters/offsitepasswordfile: the file holding the repository's password; needed for a
    // repository, and only this account and the administrators may read it
    QString passwordFile;
    // BackUpParameters/offsiterepository: a folder target keeps a repository too (a remote always does)
    bool repository = false;
    // BackUpParameters/offsitecheckdays: every pack of the repository is read back within this many days
    int checkDays = 30;
};

// True for an rclone remote "NAME:path" (NAME of two or more of rclone's name characters), false for a
// folder ("/mnt/nas/backup", "D:\Backup", "\\server\share\folder").
bool isRcloneRemote(const QString &path);

struct VarnOffsiteState;

class VarnOffsiteTarget
{
public:
    virtual ~VarnOffsiteTarget() = default;

    // Before a round's first step. state: what the round keeps of the target, saved after each step
    // and valid until the round ends (a repository keeps its turn of reading back and its last prune
    // there). A repository is made where there is none and locks left by dead processes go. False with
    // the reason when the round cannot go on.
    virtual bool open(VarnOffsiteState &state, const QDateTime &now, QString &error)
    {
        Q_UNUSED(state);
        Q_UNUSED(now);
        Q_UNUSED(error);
        return true;
    }
    // After the round's retention: a repository frees the space of what retention took away.
    virtual void tidy(const QDateTime &now) { Q_UNUSED(now); }

    // The target for logs and messages: the folder or "NAME:path".
    virtual QString describe() const = 0;
    // The names of the entries at the target's top (copies and unfinished ones). False with the reason
    // when the target cannot be reached.
    virtual bool list(QStringList &names, QString &error) = 0;
    // Copies the local backup (a folder or an archive file) to the entry unfinishedName. previousName is
    // the newest complete copy already there (empty: none): a folder copy may take its unchanged files
    // from it. An unfinished entry of that name left by an earlier try may be reused or replaced.
    virtual bool copyIn(const QString &localBackup, const QString &unfinishedName,
                        const QString &previousName, QString &error) = 0;
    // Checks the entry name against the local backup: every file's size and the manifest's hashes for a
    // folder backup, the archive's own hash for an archive. False with what differs or is missing.
    virtual bool verify(const QString &localBackup, const QString &name, QString &error) = 0;
    // Gives the entry from its final name (a server-side move on a remote).
    virtual bool rename(const QString &from, const QString &to, QString &error) = 0;
    // Removes the entry with everything in it.
    virtual bool remove(const QString &name, QString &error) = 0;
};

// The target settings.path names, or null with the reason when it cannot serve. stop: turned true when the
// program stops; a program the target runs (rclone) is then killed.
std::unique_ptr<VarnOffsiteTarget> makeOffsiteTarget(const VarnOffsiteSettings &settings,
                                                     std::shared_ptr<std::atomic<bool>> stop, QString &error);
