#pragma once
// Working folders below the system temporary folder that hold copies of the server's data, so that
// only the account running the backup can read them. Each carries a marker file of ours, so that one
// left behind by a stopped process is recognised for certain and removed at the next start, and a
// lock file held by its maker for as long as the folder is in use, so that the start-up cleanup of
// another process (a second copy of this program, the administrator's tool) never removes it.

#include <QString>

// A new folder name: the system temporary folder followed by a fresh braced UUID.
QString newTempFolderPath();
// Creates folder (one level) readable, writable and searchable by its owner only, with the marker in it,
// and holds its lock until removePrivateFolder or the end of this process.
// True when it was created; false when it exists already or cannot be made.
bool makePrivateFolder(const QString &folder);
// Releases the folder's lock and removes it whole, read-only copies included. True when it is gone.
bool removePrivateFolder(const QString &folder);
// Removes the working folders of this program left in the system temporary folder: a braced UUID as
// name, owned by this account, holding the marker, and not in use by a live process. Returns their paths.
QStringList removeLeftoverPrivateFolders();

// A new private folder for scratch copies, made with the object and removed with it.
class ScopedPrivateFolder
{
public:
    ScopedPrivateFolder() : folder(newTempFolderPath()) { made = makePrivateFolder(folder); }
    ~ScopedPrivateFolder()
    {
        if (made)
            removePrivateFolder(folder);
    }
    ScopedPrivateFolder(const ScopedPrivateFolder &) = delete;
    ScopedPrivateFolder &operator=(const ScopedPrivateFolder &) = delete;

    bool isMade() const { return made; }
    QString path() const { return folder; }
    QString file(const QString &name) const { return folder + QLatin1Char('/') + name; }

private:
    QString folder;
    bool made = false;
};
