#include "VarnPrivateFolder.h"

#include "NativeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

// Written first into every working folder: a folder without it was not made by this program.
const QString kMarkerName = QStringLiteral(".VarnServerAutoBackup-working-folder");

platform::NativeString native(const QString &path)
{
    return platform::nativePath(path.toStdWString());
}

bool isOurs(const QFileInfo &entry)
{
    const QString name = entry.fileName();
    if (QUuid::fromString(name).isNull() || QUuid::fromString(name).toString() != name)
        return false;
    platform::EntryStatus folder;
    platform::EntryStatus marker;
    platform::NativeError error;
    const platform::NativeString path = native(entry.filePath());
    return platform::entryStatus(path, false, folder, error) && folder.type == platform::EntryType::Folder &&
           platform::isOwnedByCurrentUser(path) &&
           platform::entryStatus(platform::joinPath(path, native(kMarkerName)), false, marker, error) &&
           marker.type == platform::EntryType::File;
}

} // namespace

QString newTempFolderPath()
{
    return QDir::tempPath() + QLatin1Char('/') + QUuid::createUuid().toString();
}

bool makePrivateFolder(const QString &folder)
{
    const QString absolute = QDir(folder).absolutePath();
    platform::NativeError error;
    // Created with its final access (on Windows the per-user temporary folder's access list already
    // keeps other accounts out), so that it is never open to others, not even for a moment.
    if (!platform::makeFolder(native(absolute), error))
        return false;
    QFile marker(absolute + QLatin1Char('/') + kMarkerName);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        QDir().rmdir(absolute);
        return false;
    }
    return true;
}

bool removePrivateFolder(const QString &folder)
{
    platform::NativeError error;
    return platform::removeTree(native(folder), error);
}

QStringList removeLeftoverPrivateFolders()
{
    QStringList removed;
    const QFileInfoList entries =
        QDir(QDir::tempPath()).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (isOurs(entry) && removePrivateFolder(entry.filePath()))
            removed << entry.filePath();
    }
    return removed;
}
