#include "VarnRestoreWriter.h"

#include "NativeFileContent.h"
#include "VarnArchiveEntry.h"
#include "VarnBackupItems.h"
#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnManifest.h"
#include "VarnNativePath.h"
#include "VarnPgExclusions.h"
#include "VarnRestoreSelection.h"
#include "VarnTreeCopy.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <zip.h>

namespace {

constexpr qint64 kBlock = 1 << 20;

struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

// Makes every missing folder of relative below root, one level at a time, refusing to pass through
// anything that is not a plain folder (a link put there by someone else leads elsewhere).
bool makeFolders(const QString &root, const QString &relative, QString &error)
{
    QString path = root;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink() || (info.exists() && !info.isDir())) {
            error = QStringLiteral("%1 is in the way").arg(path);
            return false;
        }
        if (!info.exists() && !QDir().mkdir(path)) {
            error = QStringLiteral("cannot create the folder %1").arg(path);
            return false;
        }
    }
    return true;
}

QFileDevice::Permissions permissionsOf(zip_uint32_t bits)
{
    const struct
    {
        zip_uint32_t bit;
        QFileDevice::Permissions flags;
    } map[] = {
        {0400, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {0200, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {0100, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {0040, QFileDevice::ReadGroup},
        {0020, QFileDevice::WriteGroup},
        {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},
        {0002, QFileDevice::WriteOther},
        {0001, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions permissions;
    for (const auto &entry : map) {
        if (bits & entry.bit)
            permissions |= entry.flags;
    }
    return permissions;
}

// Gives a restored entry the mode its archive recorded; an item that must stay private (PostgreSQL's
// data) never gets group or other access, whatever the archive holds or lacks.
bool applyMode(zip_t *archive, zip_uint64_t index, const QString &target, const QString &relative,
               bool folder, QString &error)
{
    zip_uint32_t bits = 0;
    const bool recorded = varnarchiveentry::unixPermissions(archive, index, bits);
    const VarnBackupItem *item = varnbackupitems::itemOf(relative);
    const bool ownerOnly = item && item->ownerOnly;
    if (!recorded && !ownerOnly)
        return true;
    if (!recorded)
        bits = folder ? 0700 : 0600;
    if (ownerOnly)
        bits &= 0700;
    if (QFile::setPermissions(target, permissionsOf(bits)))
        return true;
    error = QStringLiteral("cannot set the permissions of %1").arg(target);
    return false;
}

// Every folder of an item that must stay private, the item's own included, open to its owner only: an
// archive may hold no entries for them, and they were made with the default mode.
bool closeOwnerOnlyFolders(const QString &folder, QString &error)
{
    for (const VarnBackupItem &item : varnbackupitems::folders()) {
        const QString top = folder + QLatin1Char('/') + item.name;
        if (!item.ownerOnly || !QFileInfo(top).isDir())
            continue;
        QStringList folders{top};
        QDirIterator below(top, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (below.hasNext())
            folders << below.next();
        for (const QString &path : folders) {
            if (!QFile::setPermissions(path, permissionsOf(0700))) {
                error = QStringLiteral("cannot set the permissions of %1").arg(path);
                return false;
            }
        }
    }
    return true;
}

// True when relative lies in one of the items, and in the part chosen (every item when none is).
bool isChosen(const QString &relative, const QStringList &onlyPaths)
{
    return varnbackupitems::itemOf(relative) && varnrestoreselection::contains(onlyPaths, relative);
}

// Writes the file entry at index to target, never through something that is already there, and gives
// it the entry's time; false with error when any of it fails.
bool writeFileEntry(zip_t *archive, zip_uint64_t index, const QString &name, const QString &target,
                    char *buffer, QString &error)
{
    QFile file(target);
    // NewOnly: a file is never written through something that is already there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = QStringLiteral("cannot create %1: %2").arg(target, file.errorString());
        return false;
    }
    zip_file_t *entry = zip_fopen_index(archive, index, 0);
    if (!entry) {
        error = QStringLiteral("cannot read %1: %2").arg(name, QString::fromUtf8(zip_strerror(archive)));
        return false;
    }
    // The data stops at the size the entry declares, which the free-space check counted: a damaged or
    // hostile archive whose data runs on must not fill the disk.
    zip_stat_t stat;
    zip_stat_init(&stat);
    const bool stated = zip_stat_index(archive, index, 0, &stat) == 0;
    const bool sized = stated && (stat.valid & ZIP_STAT_SIZE);
    zip_int64_t got;
    zip_uint64_t total = 0;
    bool written = true;
    bool overrun = false;
    while (written && !overrun && (got = zip_fread(entry, buffer, kBlock)) > 0) {
        total += static_cast<zip_uint64_t>(got);
        overrun = sized && total > stat.size;
        written = overrun || file.write(buffer, got) == got;
    }
    const QString readError = QString::fromUtf8(zip_file_strerror(entry));
    const bool readOk = written && !overrun && got == 0;
    zip_fclose(entry);
    if (overrun) {
        file.remove();
        error = QStringLiteral("the entry %1 holds more data than the %2 bytes it declares")
                    .arg(name)
                    .arg(stat.size);
        return false;
    }
    if (!written || !file.flush()) {
        error = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
        return false;
    }
    if (!readOk) {
        error = QStringLiteral("cannot read %1: %2").arg(name, readError);
        return false;
    }
    if (stated && (stat.valid & ZIP_STAT_MTIME))
        file.setFileTime(QDateTime::fromSecsSinceEpoch(stat.mtime), QFileDevice::FileModificationTime);
    file.close();
    return true;
}

// Why a restore leaves the entry out however it is asked (unsafe, a link, not part of a backup); empty
// when it writes the entry.
QString skipReason(zip_t *archive, zip_uint64_t index, const QString &relative)
{
    if (relative.isEmpty())
        return QStringLiteral("unsafe name");
    if (varnarchiveentry::isLink(archive, index))
        return QStringLiteral("a link");
#ifdef _WIN32
    // Written anyway, such a name would reach a device or land on another name.
    if (const QString problem = varnarchiveentry::windowsPathProblem(relative); !problem.isEmpty())
        return problem;
#endif
    if (!varnbackupitems::isItemPath(relative))
        return QStringLiteral("not part of a backup");
    return QString();
}

VarnRestoreWrite writeFromArchive(const QString &archivePath, const QString &folder,
                                  const QStringList &onlyPaths)
{
    VarnRestoreWrite outcome;
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        outcome.error = QStringLiteral("cannot read %1: %2")
                            .arg(archivePath, QString::fromUtf8(zip_error_strerror(&error)));
        zip_error_fini(&error);
        return outcome;
    }
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    std::vector<std::pair<zip_uint64_t, QString>> folderEntries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QString name = varnarchiveentry::nameOf(archive.get(), index);
        const QString relative = varnarchiveentry::safeRelativePath(name);
        if (const QString skipped = skipReason(archive.get(), index, relative); !skipped.isEmpty()) {
            outcome.skipped << name + QStringLiteral(": ") + skipped;
            continue;
        }
        // An older backup's postmaster.pid would keep the restored cluster from starting.
        if (varnpgsql::leftOutOfRestore(relative) || !isChosen(relative, onlyPaths))
            continue;
        const bool isFolder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        const QString parent = isFolder ? relative : relative.section(QLatin1Char('/'), 0, -2);
        if (!makeFolders(folder, parent, outcome.error))
            return outcome;
        if (isFolder) {
            folderEntries.push_back({index, relative});
            continue;
        }

        const QString target = folder + QLatin1Char('/') + relative;
        if (!writeFileEntry(archive.get(), index, name, target, buffer.get(), outcome.error))
            return outcome;
        if (!applyMode(archive.get(), index, target, relative, false, outcome.error))
            return outcome;
    }
    // Folders get their modes once everything is written into them.
    for (const auto &[index, relative] : folderEntries) {
        if (!applyMode(archive.get(), index, folder + QLatin1Char('/') + relative, relative, true,
                       outcome.error))
            return outcome;
    }
    if (!closeOwnerOnlyFolders(folder, outcome.error))
        return outcome;
    outcome.ok = true;
    return outcome;
}

// Every restored file of a folder backup with the time and mode its manifest lists: the copy gave each
// the time and mode of the backup's file, which may have changed since it was written (an antivirus
// scan, someone opening it) while its bytes, held to the manifest's hash, did not.
bool giveManifestStatus(const QString &folder, const std::vector<VarnManifestEntry> &manifest,
                        const std::function<bool(const VarnManifestEntry &)> &restored, QString &error)
{
    const platform::NativeString root = native(folder);
    for (const VarnManifestEntry &entry : manifest) {
        if (!restored(entry))
            continue;
        const platform::NativeString path =
            platform::joinPath(root, platform::relativePathFromBytes(entry.name));
        platform::EntryStatus status;
        platform::NativeError failure;
        const bool stated = platform::entryStatus(path, false, status, failure);
        if (stated && status.type == platform::EntryType::File && status.modifiedNs == entry.modifiedNs &&
            status.attributes == entry.mode)
            continue;
        status.modifiedNs = entry.modifiedNs;
        status.attributes = entry.mode;
        if (!stated || status.type != platform::EntryType::File ||
            !platform::applyFileStatus(path, status, failure)) {
            error = QStringLiteral("cannot give %1 the time and permissions of the backup's manifest: %2")
                        .arg(QString::fromStdString(platform::displayPath(path)),
                             stated && status.type != platform::EntryType::File
                                 ? QStringLiteral("it is not a file")
                                 : QString::fromStdString(failure.text));
            return false;
        }
    }
    return true;
}

// The paths of a folder backup to write: every item, or the part chosen.
QStringList pathsToWrite(const QStringList &onlyPaths)
{
    return onlyPaths.isEmpty() ? varnbackupitems::names() : onlyPaths;
}

// A folder backup is the server's items as `cp -a` copied them: they go back the same way, every name
// under its own bytes, links as links, files with the permissions and times its manifest lists.
VarnRestoreWrite writeFromFolder(const QString &backupFolder, const QString &folder,
                                 const QStringList &onlyPaths)
{
    VarnRestoreWrite outcome;
    quint64 written = 0;
    for (const QString &path : pathsToWrite(onlyPaths)) {
        if (!isChosen(path, QStringList()))
            continue;
        const QFileInfo source(backupFolder + QLatin1Char('/') + path);
        const QString target = folder + QLatin1Char('/') + path;
        // An item that is a link leads out of the backup: never followed, and never left out unseen. A
        // link below an item comes back with the folder it is in.
        if (source.isSymLink()) {
            outcome.error =
                varnbackupitems::isItemName(path)
                    ? QStringLiteral("%1 is a link, not the item a backup holds").arg(source.filePath())
                    : QStringLiteral("%1 is a link; restore the folder it is in").arg(source.filePath());
            return outcome;
        }
        if (!source.exists())
            continue;
        if (!makeFolders(folder, path.section(QLatin1Char('/'), 0, -2), outcome.error))
            return outcome;
        if (source.isDir()) {
            VarnTreeCopy copy(false);
            copy.failWhenAFileGoes();
            if (path == varnconst::kPgsqlItem)
                copy.leaveOut(varnpgsql::leftOutOfBackup);
            if (!copy.copyFolder(source.filePath(), target, QString())) {
                outcome.error = copy.failure();
                return outcome;
            }
            written += copy.copiedFiles();
            continue;
        }
        std::uint64_t bytes = 0;
        platform::NativeError error;
        if (platform::copyFileData(native(source.filePath()), native(target), bytes, error) !=
            platform::CopyOutcome::Copied) {
            outcome.error = QStringLiteral("cannot copy %1 to %2: %3")
                                .arg(source.filePath(), target, QString::fromStdString(error.text));
            return outcome;
        }
        ++written;
    }
    std::vector<VarnManifestEntry> manifest;
    QString problem;
    if (varnmanifest::read(backupFolder, manifest, problem) != varnmanifest::ReadOutcome::Read) {
        outcome.ok = true;
        return outcome;
    }
    const auto restored = [&onlyPaths](const VarnManifestEntry &entry) {
        const QString name = QString::fromStdString(entry.name);
        return !varnpgsql::leftOutOfRestore(name) && isChosen(name, onlyPaths);
    };
    // Every file the backup's manifest lists in the part came back: one that went before it was listed
    // is missed by the copy itself.
    if (written != static_cast<quint64>(std::count_if(manifest.begin(), manifest.end(), restored))) {
        outcome.error =
            QStringLiteral("%1 files of the %2 that the backup holds were restored: files went from "
                           "the backup while it was restored")
                .arg(written)
                .arg(manifest.size());
        return outcome;
    }
    outcome.ok = giveManifestStatus(folder, manifest, restored, outcome.error);
    return outcome;
}

} // namespace

namespace varnrestore {

quint64 bytesToWrite(const QString &backupPath, const QStringList &onlyPaths)
{
    const QFileInfo backup(backupPath);
    quint64 bytes = 0;
    if (backup.isDir() && !backup.isSymLink()) {
        for (const QString &path : pathsToWrite(onlyPaths)) {
            const QFileInfo source(backupPath + QLatin1Char('/') + path);
            if (source.isSymLink())
                continue;
            bytes += source.isDir() ? getDirectorySize((backupPath + QLatin1Char('/') + path).toStdWString())
                                    : static_cast<quint64>(source.size());
        }
        return bytes;
    }
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(QFile::encodeName(backupPath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QString relative =
            varnarchiveentry::safeRelativePath(varnarchiveentry::nameOf(archive.get(), index));
        zip_stat_t stat;
        if (!relative.isEmpty() && varnbackupitems::isItemPath(relative) &&
            varnrestoreselection::contains(onlyPaths, relative) &&
            zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            bytes += stat.size;
    }
    return bytes;
}

VarnRestoreWrite writeItems(const QString &backupPath, const QString &folder, const QStringList &onlyPaths)
{
    const QFileInfo backup(backupPath);
    if (backup.isDir() && !backup.isSymLink())
        return writeFromFolder(backupPath, folder, onlyPaths);
    return writeFromArchive(backupPath, folder, onlyPaths);
}

} // namespace varnrestore
