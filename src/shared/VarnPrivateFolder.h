#pragma once
// Working folders below the system temporary folder that hold copies of the server's data, so that
// only the account running the backup can read them.

#include <QString>

// A new folder name: the system temporary folder followed by a fresh braced UUID.
QString newTempFolderPath();
// Creates folder (one level) readable, writable and searchable by its owner only. True when it was
// created; false when it exists already or cannot be made.
bool makePrivateFolder(const QString &folder);
