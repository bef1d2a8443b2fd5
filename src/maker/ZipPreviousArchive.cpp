#include "ZipPreviousArchive.h"

#include "JobThreads.h"
#include "ZipEntryTime.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <mutex>

#include <zlib.h>

namespace {

// A file modified this shortly before the earlier archive was begun may have changed again within the
// grain of its file system's clock (two seconds on FAT) after it was read: its entry is not trusted.
constexpr std::int64_t kUnsettledSeconds = 5;
constexpr std::size_t kReadBlock = 256 * 1024;

using Archive = std::unique_ptr<zip_t, void (*)(zip_t *)>;

Archive openForReading(const QString &path)
{
    int error = 0;
    return Archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error), zip_discard);
}

// Checks entries of one archive on several threads. libzip's archive object is not for concurrent use:
// the threads take turns reading compressed bytes from it and inflate them on their own.
class EntryChecker
{
public:
    EntryChecker(zip_t *archive, std::mutex &lock) : archive(archive), lock(lock), buffer(kReadBlock)
    {
        inflateReady = inflateInit2(&stream, -15) == Z_OK;
    }
    ~EntryChecker()
    {
        if (inflateReady)
            inflateEnd(&stream);
    }

    // True when the entry's data has exactly its recorded size and CRC.
    bool isSound(zip_int64_t index)
    {
        zip_stat_t stat;
        zip_file_t *file = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0)
                file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
        }
        if (!file)
            return false;
        const bool deflated = stat.comp_method == ZIP_CM_DEFLATE;
        bool sound = inflateReady && (!deflated || inflateReset(&stream) == Z_OK);
        bool ended = !deflated;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        while (sound) {
            zip_int64_t got;
            {
                std::lock_guard<std::mutex> guard(lock);
                got = zip_fread(file, buffer.data(), buffer.size());
            }
            if (got <= 0) {
                sound = got == 0;
                break;
            }
            if (!deflated) {
                crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(got)));
                size += static_cast<std::uint64_t>(got);
            } else {
                sound = !ended && inflateBlock(static_cast<uInt>(got), size, crc, ended);
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            zip_fclose(file);
        }
        return sound && ended && size == stat.size && crc == stat.crc;
    }

private:
    bool inflateBlock(uInt length, std::uint64_t &size, std::uint32_t &crc, bool &ended)
    {
        stream.next_in = buffer.data();
        stream.avail_in = length;
        while (stream.avail_in > 0 && !ended) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END)
                return false;
            const uInt produced = static_cast<uInt>(out.size()) - stream.avail_out;
            crc = static_cast<std::uint32_t>(crc32(crc, out.data(), produced));
            size += produced;
            ended = result == Z_STREAM_END;
        }
        // Bytes after the end of the deflate stream do not belong to the data.
        return stream.avail_in == 0;
    }

    zip_t *archive;
    std::mutex &lock;
    std::vector<Bytef> buffer;
    std::vector<Bytef> out = std::vector<Bytef>(4 * kReadBlock);
    z_stream stream{};
    bool inflateReady = false;
};

} // namespace

ZipPreviousArchive::ZipPreviousArchive(const QString &path, const QDateTime &begunAt)
    : path(path), begunAt(begunAt)
{
    if (!path.isEmpty() && begunAt.isValid())
        archive = openForReading(path).release();
}

ZipPreviousArchive::~ZipPreviousArchive()
{
    if (archive)
        zip_discard(archive);
}

bool ZipPreviousArchive::candidate(const File &file, zip_int64_t index) const
{
    const std::int64_t settled = zipentrytime::ticksOfMsecsSinceEpoch(begunAt.toMSecsSinceEpoch()) -
                                 kUnsettledSeconds * zipentrytime::kTicksPerSecond;
    if (!file.reusable || index < 0 || file.modified <= 0 || file.modified >= settled)
        return false;
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return false;
    const zip_uint64_t needed =
        ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((stat.valid & needed) != needed || stat.size != file.size || stat.encryption_method != ZIP_EM_NONE ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
        return false;
    zip_uint16_t length = 0;
    const zip_uint8_t *times = zip_file_extra_field_get_by_id(
        archive, static_cast<zip_uint64_t>(index), zipentrytime::kNtfsFieldId, 0, &length, ZIP_FL_CENTRAL);
    return times && zipentrytime::ticksOfNtfsField(times, length) == file.modified;
}

std::vector<zip_int64_t> ZipPreviousArchive::candidates(const std::vector<File> &files) const
{
    std::vector<zip_int64_t> found(files.size(), -1);
    for (std::size_t i = 0; archive && i < files.size(); ++i) {
        const zip_int64_t index = zip_name_locate(archive, files[i].name.constData(), ZIP_FL_ENC_RAW);
        if (candidate(files[i], index))
            found[i] = index;
    }
    return found;
}

void ZipPreviousArchive::check(std::vector<zip_int64_t> &found, const std::vector<File> &files,
                               unsigned threadCount)
{
    std::vector<std::size_t> toCheck;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i] < 0)
            continue;
        const auto known = checked.find(found[i]);
        if (known == checked.end())
            toCheck.push_back(i);
        else if (!known->second)
            found[i] = -1;
    }
    // The largest first, so that no thread is left with a big entry at the end.
    std::sort(toCheck.begin(), toCheck.end(),
              [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

    std::vector<zip_int64_t> entries;
    for (std::size_t file : toCheck)
        entries.push_back(found[file]);

    std::mutex lock;
    // One inflater per thread, made by the thread when it takes its first entry.
    const unsigned count = std::max(1u, threadCount);
    std::vector<std::unique_ptr<EntryChecker>> checkers(count);
    jobthreads::run(toCheck.size(), count, [&](std::size_t at, unsigned worker) {
        std::unique_ptr<EntryChecker> &checker = checkers[worker];
        if (!checker)
            checker = std::make_unique<EntryChecker>(archive, lock);
        const std::size_t file = toCheck[at];
        if (!checker->isSound(found[file]))
            found[file] = -1;
    });
    for (std::size_t i = 0; i < toCheck.size(); ++i)
        checked.emplace(entries[i], found[toCheck[i]] >= 0);
}

zip_source_t *ZipPreviousArchive::rawSource(zip_t *target, zip_int64_t index) const
{
    return zip_source_zip(target, archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED, 0, -1);
}

zip_int32_t ZipPreviousArchive::method(zip_int64_t index) const
{
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return ZIP_CM_DEFLATE;
    return static_cast<zip_int32_t>(stat.comp_method);
}
