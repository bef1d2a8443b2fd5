#pragma once
// Working folders below the system temporary folder that hold copies of the server's data, so that
// only the account running the backup can read them. Each carries a marker file of ours, so that one
// left behind by a stopped process is recognised for certain and removed at the next start.

#include <QString>

// A new folder name: the system temporary folder followed by a fresh braced UUID.
QString newTempFolderPath();
// Creates folder (one level) readable, writable and searchable by its owner only, with the marker in it.
// True when it was created; false when it exists already or cannot be made.
bool makePrivateFolder(const QString &folder);
// Removes a working folder whole, read-only copies included. True when it is gone.
bool removePrivateFolder(const QString &folder);
// Removes the working folders of this program left in the system temporary folder: a braced UUID as
// name, owned by this account, holding the marker. Returns their paths.
QStringList removeLeftoverPrivateFolders();
