/*
 * Turns a backup into a series of visitor calls, one per listed file, from metadata alone.
 * forEachFile sends a directory to its manifest, or to a recursive walk when the manifest cannot
 * serve, and hands anything else to libzip. The three routes each build a VarnListedFile and pass
 * it through the same filter on the first path part, so they agree on what belongs to the backup.
 * A failure comes back as false with its reason in problem, and by then the visitor may already
 * have been given some files.
 */
#include "VarnBackupListing.h"

#include "NativeFileContent.h"
#include "NativeFiles.h"
#include "VarnArchiveEntry.h"
#include "VarnBackupItems.h"
#include "VarnManifest.h"
#include "VarnNativePath.h"
#include "ZipEntryTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <memory>
#include <vector>

#include <zip.h>

namespace varnbackuplisting {

namespace {

// 100 ns ticks from 1601-01-01 (Windows' file time, as the NTFS extra field counts) to 1970-01-01.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;

// The part before the first slash decides: "data/a/b" is looked up as "data". A path without a
// slash is looked up whole, so an item that is itself a file passes too. The set is built on the
// first call and kept, since this runs for each file found.
bool isBelowAnItem(const QString &path)
{
    static const QSet<QString> items = [] {
        const QStringList names = varnbackupitems::names();
        return QSet<QString>(names.begin(), names.end());
    }();
    const int slash = path.indexOf(QLatin1Char('/'));
    return items.contains(slash < 0 ? path : path.left(slash));
}

// A manifest's or a walk's name bytes as text; bytes that are not text as \xNN, as the logs show them.
QString textOfNameBytes(const std::string &bytes)
{
    // fromUtf8 puts U+FFFD in place of bytes it cannot decode, so finding that character marks a
    // name that needs the escaped form.
    const QString text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    if (!text.contains(QChar::ReplacementCharacter))
        return text;
    QString shown = QString::fromStdString(platform::displayPath(platform::relativePathFromBytes(bytes)));
#ifdef _WIN32
    shown.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    return shown;
}

void visitIfBelowAnItem(VarnListedFile &file, const FileVisitor &visit)
{
    if (isBelowAnItem(file.path))
        visit(file);
}

// A folder backup without a usable manifest: its files as the file system describes them, links not
// followed.
bool walkFolder(const platform::NativeString &root, const platform::NativeString &relative,
                const FileVisitor &visit, QString &problem)
{
    const platform::NativeString folder = relative.empty() ? root : platform::joinPath(root, relative);
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(folder, names, error)) {
        problem = QStringLiteral("cannot list %1: %2")
                      .arg(QString::fromStdString(platform::displayPath(folder)),
                           QString::fromStdString(error.text));
        return false;
    }
    for (const platform::NativeString &name : names) {
        // Kept relative to root through the recursion, so that the path given to the visitor
        // starts with the item's name, which the filter looks at.
        const platform::NativeString below = relative.empty() ? name : platform::joinPath(relative, name);
        platform::EntryStatus status;
        if (!platform::entryStatus(platform::joinPath(root, below), false, status, error))
            continue; // gone since it was listed
        if (status.type == platform::EntryType::Folder) {
            // A subfolder that cannot be listed ends the whole walk with false, as a listing
            // without it would pass for complete.
            if (!walkFolder(root, below, visit, problem))
                return false;
        } else if (status.type == platform::EntryType::File) {
            VarnListedFile file{textOfNameBytes(platform::relativePathBytes(below)), status.size,
                                status.modifiedNs};
            visitIfBelowAnItem(file, visit);
        }
    }
    return true;
}

bool listFolderBackup(const QString &backupPath, const FileVisitor &visit, QString &problem, QString &note)
{
    std::vector<VarnManifestEntry> entries;
    QString manifestProblem;
    // The manifest is read before the first visit, so falling back to the walk after damage does
    // not report a file twice.
    switch (varnmanifest::read(backupPath, entries, manifestProblem)) {
    case varnmanifest::ReadOutcome::Read:
        for (const VarnManifestEntry &entry : entries) {
            VarnListedFile file{textOfNameBytes(entry.name), entry.size, entry.modifiedNs};
            visitIfBelowAnItem(file, visit);
        }
        return true;
    case varnmanifest::ReadOutcome::Damaged:
        note = QStringLiteral("its manifest is damaged (%1): its files are listed as the folder holds them")
                   .arg(manifestProblem);
        break;
    case varnmanifest::ReadOutcome::Missing:
        break; // made before backups carried a manifest
    }
    return walkFolder(native(backupPath), {}, visit, problem);
}

// The NTFS extra field counts 100 ns steps, moved here from 1601 to 1970: 116444736010000000 ticks
// leave 10000000, which times 100 is 1000000000 ns, one second into 1970. A missing field (-1) or
// zero ticks falls back to the time in stat, and 0 is returned when that is not valid either.
std::int64_t entryModifiedNs(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat)
{
    zip_uint16_t length = 0;
    const zip_uint8_t *times = zip_file_extra_field_get_by_id(archive, index, zipentrytime::kNtfsFieldId, 0,
                                                              &length, ZIP_FL_CENTRAL);
    const std::int64_t ticks = times ? zipentrytime::ticksOfNtfsField(times, length) : -1;
    if (ticks > 0)
        return (ticks - kTicksFrom1601To1970) * 100;
    // Only the header's own time, to two seconds.
    return (stat.valid & ZIP_STAT_MTIME) ? static_cast<std::int64_t>(stat.mtime) * 1000000000LL : 0;
}

// Only the central directory is read: no entry's data.
bool listArchive(const QString &archivePath, const FileVisitor &visit, QString &problem)
{
    int error = 0;
    // zip_discard closes the archive without writing anything back; it is not run when the open
    // fails and the pointer is null.
    const std::unique_ptr<zip_t, void (*)(zip_t *)> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error), zip_discard);
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        // The message belongs to why, so it is copied into problem before zip_error_fini releases
        // it.
        problem = QStringLiteral("cannot open the archive: ") + QString::fromUtf8(zip_error_strerror(&why));
        zip_error_fini(&why);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        // Without the ZIP_STAT_SIZE flag the size in stat is not set, so such an entry is left
        // out.
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        const QString name = varnarchiveentry::nameOf(archive.get(), index);
        if (name.endsWith(QLatin1Char('/')) || varnarchiveentry::isLink(archive.get(), index))
            continue;
        // A name a restore would not write is no file of the backup.
        VarnListedFile file{varnarchiveentry::safeRelativePath(name), stat.size,
                            entryModifiedNs(archive.get(), index, stat)};
        if (!file.path.isEmpty())
            visitIfBelowAnItem(file, visit);
    }
    return true;
}

} // namespace

// A path that does not exist is no directory either, so it fails in listArchive with libzip's
// reason. problem and note are written only when there is something to tell, so pass them in
// empty.
bool forEachFile(const QString &backupPath, const FileVisitor &visit, QString &problem, QString &note)
{
    if (QFileInfo(backupPath).isDir())
        return listFolderBackup(backupPath, visit, problem, note);
    return listArchive(backupPath, visit, problem);
}

} // namespace varnbackuplisting
