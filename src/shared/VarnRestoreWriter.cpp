/*
 * Writes a backup, either a zip archive or a plain folder, into a folder that restore() then
 * leaves as it is or swaps into the server data. writeItems() picks the way: writeFromArchive()
 * goes through the zip entries and filters each by name and kind, writeFromFolder() goes through
 * the item names and copies each one whole. Both stop at the first failure with ok still false and
 * error set, and leave what was written so far for the caller to remove.
 */
#include "VarnRestoreWriter.h"

#include "VarnArchiveEntry.h"
#include "VarnBackupItems.h"
#include "VarnNativePath.h"
#include "VarnTreeCopy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <zip.h>

namespace {

constexpr qint64 kBlock = 1 << 20;

// Lets unique_ptr close the archive on every way out of writeFromArchive(); zip_discard() closes
// without writing anything back.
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
        // isSymLink() is asked as well because exists() follows links: a link whose target is
        // missing would look like a free name.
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

VarnRestoreWrite writeFromArchive(const QString &archivePath, const QString &folder)
{
    VarnRestoreWrite outcome;
    int code = 0;
    // ZIP_CHECKCONS makes libzip run its stricter consistency checks and refuse the archive,
    // before anything is written, when they fail.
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
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QString name = varnarchiveentry::nameOf(archive.get(), index);
        const QString relative = varnarchiveentry::safeRelativePath(name);
        if (relative.isEmpty()) {
            outcome.skipped << name + QStringLiteral(": unsafe name");
            continue;
        }
        if (varnarchiveentry::isLink(archive.get(), index)) {
            outcome.skipped << name + QStringLiteral(": a link");
            continue;
        }
        if (!varnbackupitems::isItemPath(relative)) {
            outcome.skipped << name + QStringLiteral(": not part of a backup");
            continue;
        }
        // The folder entry "projects/a/" needs projects/a itself, the file entry
        // "projects/a/b.txt" only its parent. A file at the top has an empty parent, for which
        // makeFolders() does nothing and succeeds. A zip need not list folders before their files,
        // so each entry makes its own.
        const bool isFolder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        const QString parent = isFolder ? relative : relative.section(QLatin1Char('/'), 0, -2);
        if (!makeFolders(folder, parent, outcome.error))
            return outcome;
        if (isFolder)
            continue;

        const QString target = folder + QLatin1Char('/') + relative;
        QFile file(target);
        // NewOnly: a file is never written through something that is already there.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            outcome.error = QStringLiteral("cannot create %1: %2").arg(target, file.errorString());
            return outcome;
        }
        zip_file_t *entry = zip_fopen_index(archive.get(), index, 0);
        if (!entry) {
            outcome.error = QStringLiteral("cannot read %1: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(archive.get())));
            return outcome;
        }
        zip_int64_t got;
        bool written = true;
        while (written && (got = zip_fread(entry, buffer.get(), kBlock)) > 0)
            written = file.write(buffer.get(), got) == got;
        // Taken before zip_fclose(), which frees the entry together with its error text.
        const QString readError = QString::fromUtf8(zip_file_strerror(entry));
        const bool readOk = written && got == 0;
        zip_fclose(entry);
        // Tested before readOk, because a short write ends the loop with got above zero and would
        // be reported as a read error. flush() brings out errors on bytes still in QFile's buffer.
        if (!written || !file.flush()) {
            outcome.error = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
            return outcome;
        }
        // zip_fread() gives 0 at the end of the entry and -1 on an error, a wrong checksum
        // included.
        if (!readOk) {
            outcome.error = QStringLiteral("cannot read %1: %2").arg(name, readError);
            return outcome;
        }
        // Set after flush(), since a later write would change the time again. An entry without a
        // valid time keeps the time of writing.
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_MTIME))
            file.setFileTime(QDateTime::fromSecsSinceEpoch(stat.mtime), QFileDevice::FileModificationTime);
    }
    outcome.ok = true;
    return outcome;
}

// A folder backup is the server's items as `cp -a` copied them: they go back the same way, every name
// under its own bytes, links as links, permissions and times kept.
VarnRestoreWrite writeFromFolder(const QString &backupFolder, const QString &folder)
{
    VarnRestoreWrite outcome;
    for (const QString &item : varnbackupitems::names()) {
        const QFileInfo source(backupFolder + QLatin1Char('/') + item);
        const QString target = folder + QLatin1Char('/') + item;
        // An item that is a link leads out of the backup: never followed, and never left out unseen.
        if (source.isSymLink()) {
            outcome.error =
                QStringLiteral("%1 is a link, not the item a backup holds").arg(source.filePath());
            return outcome;
        }
        // A backup need not hold every item; a missing one is neither an error nor listed in
        // skipped.
        if (!source.exists())
            continue;
        if (source.isDir()) {
            // false turns hard links off: a restored file that shared its data with the backup
            // would change the backup when the server writes to it.
            VarnTreeCopy copy(false);
            if (!copy.copyFolder(source.filePath(), target, QString())) {
                outcome.error = copy.failure();
                return outcome;
            }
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
    }
    outcome.ok = true;
    return outcome;
}

} // namespace

namespace varnrestore {

// A link to a folder goes to the archive reader, since only a real folder is taken as a folder
// backup.
VarnRestoreWrite writeItems(const QString &backupPath, const QString &folder)
{
    const QFileInfo backup(backupPath);
    if (backup.isDir() && !backup.isSymLink())
        return writeFromFolder(backupPath, folder);
    return writeFromArchive(backupPath, folder);
}

} // namespace varnrestore
