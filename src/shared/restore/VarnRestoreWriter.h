#pragma once
// Writes the items of a backup (projects, ocr, report, etender, pgsql, VarnServerDB.db) into a folder.
// Only those items are written, only as plain files and folders, and only inside the folder: entries
// with unsafe names, links, and anything else in the backup are left out and listed.

#include <QString>
#include <QStringList>

struct VarnRestoreWrite
{
    bool ok = false;
    QString error;       // why it failed
    QStringList skipped; // entries left out, each "name: reason"
};

namespace varnrestore {

// The bytes writeItems would write from the backup at backupPath: the declared sizes of the entries it
// takes from an archive, or the sizes of the files of a backup folder's items; of the part onlyPaths
// names, when it names one.
quint64 bytesToWrite(const QString &backupPath, const QStringList &onlyPaths = {});

// Writes the items of the backup at backupPath (an archive file or a backup folder) into folder, which
// must exist, each under its path below the backup. Files that exist already are not overwritten: that
// is a failure. onlyPaths: the part to write, items or paths below them that the backup holds ("/"
// between names; a check takes out "pgsql" alone); empty: every item.
VarnRestoreWrite writeItems(const QString &backupPath, const QString &folder,
                            const QStringList &onlyPaths = {});

} // namespace varnrestore
