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

// Writes the items of the backup at backupPath (an archive file or a backup folder) into folder, which
// must exist. Files that exist already are not overwritten: that is a failure.
VarnRestoreWrite writeItems(const QString &backupPath, const QString &folder);

} // namespace varnrestore
