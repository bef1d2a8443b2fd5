#pragma once
// An off-site target that is a restic repository: deduplicated and encrypted, kept in the folder
// "restic-repository" of a folder target or an rclone remote (restic's rclone backend, through our own
// rclone program, so that "NAME:path" means what it does for plain copies). Each good backup becomes one
// snapshot, read from the local backup (a folder backup from inside its folder, so that its paths are
// relative; an archive as its file), tagged with the backup's name and kVarnTag, with the backup's time
// and one host name for all. A snapshot is first tagged with the backup's unfinished name and gets its
// own name only once proven: restic check (plus one part of the packs read back in turns, so that every
// pack is read within settings.checkDays days) and its file list held to the local backup's files and
// manifest. Removing a copy forgets its snapshots; the space goes with a prune at most once a week.
// Plain copies that an earlier version wrote beside the repository are logged and left alone.
//
// The password comes from settings.passwordFile, handed to restic by name, checked before every round:
// only this account (and the administrators) may read it. It is never in the settings, the log or a
// program's command line or environment.

#include "VarnOffsiteTarget.h"

#include <QByteArray>
#include <QJsonArray>
#include <QProcessEnvironment>

class VarnOffsiteRepository : public VarnOffsiteTarget
{
public:
    VarnOffsiteRepository(const VarnOffsiteSettings &settings, std::shared_ptr<std::atomic<bool>> stop);

    QString describe() const override;
    bool open(VarnOffsiteState &state, const QDateTime &now, QString &error) override;
    void tidy(const QDateTime &now) override;
    // The snapshots' backup names (and the unfinished names of unproven ones).
    bool list(QStringList &names, QString &error) override;
    bool copyIn(const QString &localBackup, const QString &unfinishedName, const QString &previousName,
                QString &error) override;
    bool verify(const QString &localBackup, const QString &name, QString &error) override;
    bool rename(const QString &from, const QString &to, QString &error) override;
    bool remove(const QString &name, QString &error) override;

    // The backups that earlier versions copied beside the repository as plain folders and files, as
    // found by open(); they are never the repository's to remove.
    QStringList plainCopies() const { return plainCopiesFound; }
    // The repository's location as restic names it ("/mnt/nas/varn/restic-repository",
    // "rclone:NAME:path/restic-repository").
    QString repository() const;
    // Checks the password file's rights and that the repository opens with it. False with the reason.
    bool canOpen(QString &error);
    // Restores the snapshot of the backup name into folder (which must be empty or absent).
    bool restoreInto(const QString &name, const QString &folder, QString &error);

    // The fixed tag and host name of this program's snapshots.
    static const QString kVarnTag;
    static const QString kHostName;
    static const QString kFolderName; // the repository's folder below the target

private:
    struct Snapshot
    {
        QString id;
        QStringList tags;
    };
    bool snapshots(QList<Snapshot> &found, QString &error);
    bool snapshotOf(const QString &name, Snapshot &snapshot, QString &error);
    bool checkPassword(QString &error) const;
    // The password file's rights and the repository opened with it; made first when create and there is
    // no repository yet.
    bool reach(bool create, QString &error);
    bool findPlainCopies(QString &error);
    // The parent a folder backup's snapshot may take unchanged files from (empty: read every file).
    QString parentFor(const QString &localBackup, const QString &previousName);
    // Holds the snapshot's files (restic ls --json) to the local backup's files and manifest.
    bool sameFiles(const QString &localBackup, const QString &id, QString &error);
    // One restic run with the repository and password. exitCode: restic's, -1 when it did not end by
    // itself.
    bool run(const QStringList &arguments, int timeoutMs, QString &error, QByteArray *output = nullptr,
             const QString &workingFolder = QString(), QString *errorLine = nullptr);
    QProcessEnvironment environment() const;

    VarnOffsiteSettings settings;
    std::shared_ptr<std::atomic<bool>> stop;
    QString program;
    VarnOffsiteState *state = nullptr;
    QStringList plainCopiesFound;
};

// Whether settings ask for a repository: always for an rclone remote, on a folder when
// BackUpParameters/offsiterepository is true.
bool keepsRepository(const VarnOffsiteSettings &settings);
