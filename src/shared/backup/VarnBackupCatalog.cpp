/*
 * Turns moments into backup names and names back into moments, and finds backups by listing a
 * folder and keeping the entries whose names parse. Final and unfinished names go through one
 * parser and differ only in the suffix they require. No file is opened and nothing is cached, so
 * each call sees the folder as it is then.
 */
#include "VarnBackupCatalog.h"

#include "VarnConstants.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Ten characters of date, a dash and eight of time, as in "2024-03-05-10-20-30".
constexpr int kStampLength = 19;

// The moment when name is exactly a stamp followed by suffix (case-sensitive).
QDateTime stampWithSuffix(const QString &name, const QString &suffix)
{
    // The exact length keeps the forms apart: with ".bak" a name must have 23 characters, so an
    // unfinished one, with 34, is never taken for a complete backup.
    if (name.size() != kStampLength + suffix.size() || !name.endsWith(suffix, Qt::CaseSensitive))
        return {};
    // A time that does not exist on that day (clocks going forward) still names the backup begun then.
    const QString stampText = name.left(kStampLength);
    QDateTime stamp = QDateTime::fromString(stampText, varnconst::kDateTimeFormat);
    if (!stamp.isValid()) {
        // Date and time are parsed separately: "2024-03-31" and "02-30-00" are each valid even
        // where clocks jump from 02:00 to 03:00 that day. "2024-02-30" is no date, so the stamp
        // stays invalid.
        const QDate date = QDate::fromString(stampText.left(10), varnconst::kDateFormat);
        const QTime time = QTime::fromString(stampText.mid(11), QStringLiteral("hh-mm-ss"));
        if (date.isValid() && time.isValid())
            stamp = QDateTime(date, time);
    }
    return stamp;
}

QFileInfoList entriesOf(const QString &folder)
{
    // QDir takes an empty path for the current directory, which would then be searched for
    // backups.
    if (folder.isEmpty())
        return {};
    return QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
}

} // namespace

namespace varnbackupcatalog {

QString backupName(const QDateTime &moment)
{
    // An invalid moment formats to an empty text, leaving the bare suffix, which stampOfBackupName
    // rejects.
    return moment.toString(varnconst::kDateTimeFormat) + varnconst::kBackupSuffix;
}

QString unfinishedPath(const QString &finalPath)
{
    return finalPath + varnconst::kUnfinishedSuffix;
}

QDateTime stampOfBackupName(const QString &name)
{
    return stampWithSuffix(name, varnconst::kBackupSuffix);
}

QDateTime stampOfUnfinishedName(const QString &name)
{
    return stampWithSuffix(name, varnconst::kUnfinishedBackupSuffix);
}

QList<VarnBackupEntry> listBackups(const QString &folder)
{
    QList<VarnBackupEntry> backups;
    for (const QFileInfo &entry : entriesOf(folder)) {
        const QDateTime stamp = stampOfBackupName(entry.fileName());
        if (!stamp.isValid() || entry.isSymLink())
            continue;
        backups.append(
            {entry.fileName(), folder + QLatin1Char('/') + entry.fileName(), stamp, entry.isDir()});
    }
    // newestBackup relies on this order, as it returns the first match. Equal stamps fall back to
    // the name, so the result does not depend on the listing.
    std::stable_sort(backups.begin(), backups.end(), [](const VarnBackupEntry &a, const VarnBackupEntry &b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.name > b.name;
    });
    return backups;
}

VarnBackupEntry newestBackup(const QString &folder, bool folderKind)
{
    for (const VarnBackupEntry &entry : listBackups(folder)) {
        if (entry.isFolder == folderKind)
            return entry;
    }
    return {};
}

QStringList listUnfinished(const QString &folder)
{
    QStringList paths;
    for (const QFileInfo &entry : entriesOf(folder)) {
        // Files and folders both count, since either kind of backup can be left unfinished.
        if (!entry.isSymLink() && stampOfUnfinishedName(entry.fileName()).isValid())
            paths.append(folder + QLatin1Char('/') + entry.fileName());
    }
    return paths;
}

} // namespace varnbackupcatalog
