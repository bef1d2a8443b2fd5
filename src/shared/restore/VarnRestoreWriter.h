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
// takes from an archive, or the sizes of the files of a backup folder's items.
quint64 bytesToWrite(const QString &backupPath);

// Writes the items of the backup at backupPath (an archive file or a backup folder) into folder, which
// must exist. Files that exist already are not overwritten: that is a failure. onlyItems: the names of
// the items to write (a check takes out "pgsql" alone); empty: every item.
VarnRestoreWrite writeItems(const QString &backupPath, const QString &folder,
                            const QStringList &onlyItems = {});

} // namespace varnrestore
