#include "VarnBackupFileCycleClean.h"

#include "AutoBackupConstants.h"
#include "NativeFiles.h"
#include "VarnClock.h"
#include "VarnFileUtils.h"
#include "VarnServerSettingLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

// The moment a backup's name carries: "yyyy-MM-dd-hh-mm-ss" after every ".bak" is taken out of a name
// that ends with ".bak" (both tests case-sensitive). Invalid for any other name.
QDateTime nameStamp(const QString &fileName)
{
    QString text = fileName;
    if (text.endsWith(autobackupconst::kBackupSuffix, Qt::CaseSensitive))
        text.remove(autobackupconst::kBackupSuffix, Qt::CaseSensitive);
    return QDateTime::fromString(text, autobackupconst::kDateTimeFormat);
}

} // namespace

VarnBackupFileCycleClean::VarnBackupFileCycleClean(QObject *parent) : QObject(parent) {}

void VarnBackupFileCycleClean::setCleanInfo(const CycleCleanInfo &info)
{
    cleanInfo = info;
}

bool VarnBackupFileCycleClean::doCleanFiles()
{
    const bool result = deleteFiles(getExpiredFiles(cleanInfo));
    // The pass runs from its thread's started() signal; ending that thread's loop lets the thread finish
    // and release this cleaner. Never end the main thread's loops when called from there.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        QThread::currentThread()->quit();
    return result;
}

QList<QFileInfo> VarnBackupFileCycleClean::getExpiredFiles(const CycleCleanInfo &info)
{
    QDir folder(info.path);
    if (info.path.isEmpty() || !folder.exists())
        return {};
    // Name patterns ignore case; hidden entries are left out.
    const QFileInfoList entries = folder.entryInfoList(
        info.nameFilters, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);

    // The newest backup by its name's date always stays, so that a pass never leaves the folder without
    // a backup, whatever the retention days are.
    int newest = -1;
    QDateTime newestStamp;
    QList<QDate> dates;
    for (int i = 0; i < entries.size(); ++i) {
        const QDateTime stamp = nameStamp(entries.at(i).fileName());
        dates.append(stamp.date());
        if (stamp.isValid() && (newest < 0 || stamp > newestStamp)) {
            newest = i;
            newestStamp = stamp;
        }
    }

    const QDate today = VarnClock::today();
    QList<QFileInfo> expired;
    for (int i = 0; i < entries.size(); ++i) {
        if (i == newest)
            continue;
        // Both ways: an archive dated in the future (the clock was set back) ages as well. An invalid
        // date gives 0.
        const int age = qAbs(static_cast<int>(today.daysTo(dates.at(i))));
        if (age >= info.days)
            expired.append(entries.at(i));
    }
    return expired;
}

bool VarnBackupFileCycleClean::deleteFiles(const QList<QFileInfo> &files)
{
    for (const QFileInfo &entry : files) {
        const QString path = entry.filePath();
        if (entry.isSymLink() || entry.isFile()) {
            // A link goes, never what it points to; a read-only archive goes as it is, its permissions
            // untouched (removing a name needs write access to the folder only).
            platform::NativeError error;
            if (!platform::removeFileName(platform::nativePath(path.toStdWString()), error))
                return false; // the rest waits for the next pass
            VARN_LOG_INFO_DEBUG(QStringLiteral("remove file:%1").arg(path));
        } else if (entry.isDir()) {
            clearDirectory(path);
            QDir().rmdir(path); // a folder that keeps some content stays for the next pass
        }
    }
    return true;
}
