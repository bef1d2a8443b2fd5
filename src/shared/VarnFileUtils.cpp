#include "VarnFileUtils.h"

#include "DiskInfo.h"
#include "VarnUtils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>

namespace {

// The two name patterns as the server stores them; group 2 is the braced GUID.
const QString kProjectFilePattern = QStringLiteral(R"(((\{\w+-\w+-\w+-\w+-\w+\})\w*.Varn))");
const QString kProjectLogPattern = QStringLiteral(R"(((\{\w+-\w+-\w+-\w+-\w+\})_log\d*))");

const QDir::Filters kRemovableEntries =
    QDir::Dirs | QDir::Files | QDir::Readable | QDir::Writable | QDir::Hidden | QDir::NoDotAndDotDot;

} // namespace

quint64 getFreeDiskSpace(QString path)
{
#ifdef _WIN32
    // The volume is named by its root, "D:\" or "D:/".
    path = path.left(3);
#endif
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

quint64 getBackupItemsSize(const QString &backupFolder)
{
    VarnUtils *utils = VarnUtils::getInstance();
    // A volume that cannot be asked is taken to use the usual 4 KiB units.
    std::uint64_t unit = platform::allocationUnit(backupFolder.toStdWString());
    if (unit == 0)
        unit = 4096;
    quint64 sum = 0;
    for (const QString &item : {utils->getProjectsPath(), utils->getOcrPath(), utils->getReportPath(),
                                utils->getEtenderPath(), utils->getPgsqlPath(), utils->getServerDBPath()})
        sum += platform::allocatedSize(item.toStdWString(), unit);
    return sum;
}

bool hasWritePermission(const QString &path)
{
    return QFileInfo(path).permission(QFileDevice::WriteUser);
}

void clearDirectory(const QString &folder)
{
    if (!QDir(folder).exists())
        return;

    QFileInfoList work = QDir(folder).entryInfoList(kRemovableEntries, QDir::Name);
    while (!work.isEmpty()) {
        const QFileInfoList before = work;
        for (int i = work.size() - 1; i >= 0; --i) {
            const QFileInfo entry = work.at(i);
            // A link to a folder is removed as a link: what it points at lies outside this folder.
            if (entry.isDir() && !entry.isSymLink()) {
                QDir sub(entry.filePath());
                const QFileInfoList children = sub.entryInfoList(kRemovableEntries, QDir::Name);
                if (children.isEmpty()) {
                    sub.rmdir(sub.absolutePath());
                    work.removeAt(i);
                } else {
                    for (const QFileInfo &child : children) {
                        if (!work.contains(child))
                            work.append(child);
                    }
                }
            } else {
                QFile::remove(entry.filePath());
                work.removeAt(i);
            }
        }
        // A pass without progress leaves what cannot be removed where it is.
        if (work == before)
            break;
    }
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
