#include "VarnFileUtils.h"

#include "DiskInfo.h"
#include "VarnBackupItems.h"
#include "VarnBackupSummary.h"
#include "VarnNativePath.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QSaveFile>

namespace {

// The two name patterns as the server stores them; group 2 is the braced GUID.
const QString kProjectFilePattern = QStringLiteral(R"(((\{\w+-\w+-\w+-\w+-\w+\})\w*.Varn))");
const QString kProjectLogPattern = QStringLiteral(R"(((\{\w+-\w+-\w+-\w+-\w+\})_log\d*))");

} // namespace

// The folder itself is asked, so that a share or a volume mounted into a folder reports its own space.
quint64 getFreeDiskSpace(QString path)
{
    std::uint64_t bytes = 0;
    if (!platform::freeDiskBytes(path.toStdWString(), bytes)) {
        qDebug() << "ERROR: Call to GetDiskFreeSpaceEx() failed.";
        return 0;
    }
    return bytes;
}

quint64 getDirectorySize(const std::wstring &folder)
{
    return platform::directorySize(folder);
}

quint64 getBackupSize(const QString &backupPath)
{
    const QFileInfo backup(backupPath);
    if (backup.isDir())
        return varnbackupsummary::filesOf(backupPath).bytes;
    return static_cast<quint64>(backup.size());
}

quint64 getBackupItemsSize(const QString &backupFolder)
{
    return getBackupItemsSize(backupFolder, VarnServerLocations::current());
}

quint64 getBackupItemsSize(const QString &backupFolder, const VarnServerLocations &server)
{
    // A volume that cannot be asked is taken to use the usual 4 KiB units.
    std::uint64_t unit = platform::allocationUnit(backupFolder.toStdWString());
    if (unit == 0)
        unit = 4096;
    quint64 sum = 0;
    for (const QString &item : server.sources())
        sum += platform::allocatedSize(item.toStdWString(), unit);
    return sum;
}

bool hasWritePermission(const QString &path)
{
    return QFileInfo(path).permission(QFileDevice::WriteUser);
}

bool removeTree(const QString &path, QString *failure)
{
    platform::NativeError error;
    if (platform::removeTree(native(path), error))
        return true;
    if (failure)
        *failure = QStringLiteral("cannot remove %1: %2").arg(path, QString::fromStdString(error.text));
    return false;
}

void clearDirectory(const QString &folder)
{
    if (!QDir(folder).exists())
        return;
    // Below a backup folder a file may be a hard link that other backups share, with its permissions:
    // each name is removed as it is, and names that are not text go as well, so the names are listed
    // natively. What cannot be removed (a file another process keeps open on Windows) stays.
    const platform::NativeString root = native(folder);
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(root, names, error))
        return;
    for (const platform::NativeString &name : names)
        platform::removeTree(platform::joinPath(root, name), error);
}

bool matchProjectFile(const QString &fileName, QString &guid, int kind)
{
    QString pattern;
    if (kind == ProjectFile)
        pattern = kProjectFilePattern;
    else if (kind == ProjectLog)
        pattern = kProjectLogPattern;
    else
        return true;

    QRegExp expression(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    if (expression.indexIn(fileName, 0) < 0)
        return false;
    guid = expression.cap(2);
    return true;
}

bool writeFileWhole(const QString &path, const QByteArray &content, QString &error)
{
    // QSaveFile writes a temporary file in the same folder, flushes it to the disk and renames it.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    error = file.errorString();
    return false;
}
