#pragma once
// The names this program gives its backups, and the list of the backups in a backup folder.
//
// A backup is named by the moment it was begun: "yyyy-MM-dd-hh-mm-ss.bak". While it is being written it
// carries the unfinished name "yyyy-MM-dd-hh-mm-ss.bak.unfinished" and gets its final name by one rename
// when it is whole, so an entry under a final name is always complete. Only entries whose whole name is
// one of these forms with a valid date are ever taken for ours: a user's own "notes.bak" is not.

#include <QDateTime>
#include <QList>
#include <QString>

struct VarnBackupEntry
{
    QString name;          // file name, "yyyy-MM-dd-hh-mm-ss.bak"
    QString path;          // backup folder + "/" + name
    QDateTime stamp;       // the moment in the name (local time)
    bool isFolder = false; // a folder copy; otherwise an archive file
};

namespace varnbackupcatalog {

// "yyyy-MM-dd-hh-mm-ss.bak" for moment.
QString backupName(const QDateTime &moment);
// The unfinished name of a backup whose final path is finalPath.
QString unfinishedPath(const QString &finalPath);
// The moment in name when it is a final backup name ("....bak"); invalid otherwise.
QDateTime stampOfBackupName(const QString &name);
// The moment in name when it is an unfinished backup name; invalid otherwise.
QDateTime stampOfUnfinishedName(const QString &name);

// The complete backups in folder (final names only; links are not followed and not listed), newest first.
QList<VarnBackupEntry> listBackups(const QString &folder);
// The newest complete backup of the given kind, or an entry with an empty path when there is none.
VarnBackupEntry newestBackup(const QString &folder, bool folderKind);
// Paths of the unfinished backups in folder (left by a killed or failed attempt).
QStringList listUnfinished(const QString &folder);

} // namespace varnbackupcatalog
