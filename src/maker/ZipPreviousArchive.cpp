/*
 * Picks the entries of an earlier archive whose files look unchanged and sets up the pipeline that
 * copies their compressed bytes. candidates finds each file's entry by name and has candidate
 * compare what was recorded; startCopy takes the chosen indices and gathers the values the copy is
 * given for them. The indices count entries of the one archive opened in the constructor and
 * closed in the destructor, so a pipeline must be gone before this object is. Entries reported
 * through markDamaged are refused by later searches.
 */
#include "ZipPreviousArchive.h"

#include "ZipEntryTime.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A file modified this shortly before the earlier archive was begun may have changed again within the
// grain of its file system's clock (two seconds on FAT) after it was read: its entry is not trusted.
constexpr std::int64_t kUnsettledSeconds = 5;

using Archive = std::unique_ptr<zip_t, void (*)(zip_t *)>;

// Opened read-only and closed with zip_discard, which writes nothing back. A failed open gives an
// empty pointer.
Archive openForReading(const QString &path)
{
    int error = 0;
    return Archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error), zip_discard);
}

} // namespace

ZipPreviousArchive::ZipPreviousArchive(const QString &path, const QDateTime &begunAt)
    : path(path), begunAt(begunAt)
{
    if (path.isEmpty() || !begunAt.isValid())
        return;
    // Read first, in large blocks: libzip then finds the directory in the cache.
    raw = std::make_unique<ZipRawEntries>(path);
    // The member takes over ownership; the destructor closes it.
    archive = openForReading(path).release();
}

ZipPreviousArchive::~ZipPreviousArchive()
{
    if (archive)
        zip_discard(archive);
}

bool ZipPreviousArchive::candidate(const File &file, zip_int64_t index) const
{
    // For an archive begun at 12:00:00, a file modified at 11:59:55 or later is refused.
    const std::int64_t settled = zipentrytime::ticksOfMsecsSinceEpoch(begunAt.toMSecsSinceEpoch()) -
                                 kUnsettledSeconds * zipentrytime::kTicksPerSecond;
    // A modification time of 0 means it could not be read, so it must not match anything.
    if (!file.reusable || index < 0 || damaged.count(index) || file.modified <= 0 || file.modified >= settled)
        return false;
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return false;
    // A field counts only if libzip marks it valid; otherwise the comparisons below would use
    // meaningless values.
    const zip_uint64_t needed =
        ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((stat.valid & needed) != needed || stat.size != file.size || stat.encryption_method != ZIP_EM_NONE ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
        return false;
    zip_uint16_t length = 0;
    const zip_uint8_t *times = zip_file_extra_field_get_by_id(
        archive, static_cast<zip_uint64_t>(index), zipentrytime::kNtfsFieldId, 0, &length, ZIP_FL_CENTRAL);
    // The times must agree to the tick, so a file replaced by an older copy is refused too. The -1
    // for a missing time cannot match, as file.modified is above 0 here.
    return times && zipentrytime::ticksOfNtfsField(times, length) == file.modified;
}

std::vector<zip_int64_t> ZipPreviousArchive::candidates(const std::vector<File> &files) const
{
    std::vector<zip_int64_t> found(files.size(), -1);
    // Without an open archive the loop does not run and every file keeps -1.
    for (std::size_t i = 0; archive && i < files.size(); ++i) {
        const zip_int64_t index = zip_name_locate(archive, files[i].name.constData(), ZIP_FL_ENC_RAW);
        if (candidate(files[i], index))
            found[i] = index;
    }
    return found;
}

// The indices must come from candidates, without its -1 values: the archive is used here without a
// check that it was opened.
std::unique_ptr<ZipReusePipeline> ZipPreviousArchive::startCopy(const std::vector<zip_int64_t> &indices,
                                                                unsigned threadCount, WorkAheadBudget &budget)
{
    std::vector<ZipReusePipeline::Entry> entries;
    entries.reserve(indices.size());
    std::uint64_t copiedBytes = 0;
    for (const zip_int64_t index : indices) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat);
        ZipReusePipeline::Entry entry;
        entry.index = index;
        entry.recorded = {static_cast<zip_int32_t>(stat.comp_method), stat.size, stat.crc, stat.comp_size};
        entries.push_back(entry);
        // If the archive file has 100 MB, 50 MB of compressed data to copy is enough to turn
        // reading ahead on.
        copiedBytes += stat.comp_size;
    }
    // Reading the whole archive ahead pays when most of it is copied.
    const bool readAhead = copiedBytes >= static_cast<std::uint64_t>(QFileInfo(path).size()) / 2;
    // An empty path stands for no reading ahead, and a null pointer for raw entries that do not
    // fit libzip's entry count. raw stays owned by this object.
    return std::make_unique<ZipReusePipeline>(
        archive, std::move(entries), threadCount, budget, readAhead ? path : QString(),
        raw->isUsable(static_cast<std::uint64_t>(zip_get_num_entries(archive, 0))) ? raw.get() : nullptr);
}

QByteArray ZipPreviousArchive::name(zip_int64_t index) const
{
    // The bytes are copied, so the name stays valid after the archive is closed; if libzip returns
    // null, the result is empty.
    return QByteArray(zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW));
}
