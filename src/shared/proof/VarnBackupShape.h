#pragma once
// Whether an entry under a backup's name has the shape of a backup, told from its entries alone without
// reading any file's data: cheap enough for every line of a listing, and the first thing verify checks.

#include "VarnBackupVerifier.h"

#include <QString>
#include <QVector>

namespace varnbackupshape {

// What keeps the entry at path from being a complete backup by its shape: an empty file or an empty
// folder under the name; in a folder backup an item that is missing, a link (which would lead a restore
// elsewhere) or of the wrong kind, and every entry beside the items that is not part of a backup. Empty
// when the shape is right. Problems of the whole backup name the backup itself.
QVector<VarnVerifyProblem> problemsOf(const QString &path);

// The path of the newest folder backup in backupFolder that has the shape of a backup, or an empty path:
// the one a new folder backup links its unchanged files to. One whose item is a link would lead those
// links elsewhere, to the running server's own files even.
QString newestLinkBase(const QString &backupFolder);

} // namespace varnbackupshape
