#include "ZipReusePipeline.h"

#include "ZipEntrySource.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kChunkSize = 1024 * 1024;
// Room for the threads to work ahead of the writer; the entry the writer is on may always add more.
constexpr std::uint64_t kBudgetChunksPerThread = 2;

} // namespace

ZipReusePipeline::ZipReusePipeline(zip_t *earlier, std::vector<Entry> entries, unsigned threadCount)
    : earlier(earlier), entries(std::move(entries)), states(this->entries.size())
{
    threadCount =
        std::max(1u, static_cast<unsigned>(std::min<std::size_t>(threadCount, this->entries.size())));
    budget = threadCount * kBudgetChunksPerThread * kChunkSize;
    running = this->entries.empty() ? 0 : threadCount;
    for (unsigned i = 0; i < running; ++i)
        threads.emplace_back([this] { work(); });
}

ZipReusePipeline::~ZipReusePipeline()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    roomFreed.notify_all();
    chunkReady.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

void ZipReusePipeline::work()
{
    ZipEntryCheck check;
    for (;;) {
        std::size_t at;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping || nextEntry >= entries.size())
                break;
            at = nextEntry++;
        }
        copyEntry(at, check);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        --running;
    }
    allDone.notify_all();
}

void ZipReusePipeline::copyEntry(std::size_t at, ZipEntryCheck &check)
{
    const Entry &entry = entries[at];
    check.begin(entry.recorded, ZipEntryCheck::Inflate | ZipEntryCheck::HashRaw);
    QString problem;
    zip_file_t *file = nullptr;
    {
        std::lock_guard<std::mutex> guard(readLock);
        file = zip_fopen_index(earlier, static_cast<zip_uint64_t>(entry.index), ZIP_FL_COMPRESSED);
        if (!file)
            problem = QStringLiteral("cannot be read: ") + QString::fromUtf8(zip_strerror(earlier));
    }
    bool stopped = false;
    while (file) {
        QByteArray chunk = takeBuffer();
        zip_int64_t got;
        {
            std::lock_guard<std::mutex> guard(readLock);
            got = zip_fread(file, chunk.data(), kChunkSize);
            if (got < 0)
                problem = QStringLiteral("cannot be read: ") + QString::fromUtf8(zip_file_strerror(file));
        }
        if (got <= 0)
            break;
        chunk.resize(static_cast<int>(got));
        const bool sound = check.add(chunk.constData(), static_cast<std::size_t>(got));
        if (!queue(at, std::move(chunk))) {
            stopped = true;
            break;
        }
        if (!sound)
            break;
    }
    if (file) {
        std::lock_guard<std::mutex> guard(readLock);
        zip_fclose(file);
    }
    if (stopped)
        return;
    const bool sound = problem.isEmpty() && check.finish();
    {
        std::lock_guard<std::mutex> guard(lock);
        Slot &slot = states[at];
        slot.done = true;
        slot.sound = sound;
        slot.problem = problem.isEmpty() ? check.problem() : problem;
        slot.hash = check.rawHash();
    }
    chunkReady.notify_all();
}

QByteArray ZipReusePipeline::takeBuffer()
{
    QByteArray buffer;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        }
    }
    // A buffer handed back keeps its room: making it as long again allocates nothing.
    buffer.resize(kChunkSize);
    return buffer;
}

bool ZipReusePipeline::queue(std::size_t at, QByteArray chunk)
{
    {
        std::unique_lock<std::mutex> guard(lock);
        const auto size = static_cast<std::uint64_t>(chunk.size());
        roomFreed.wait(guard, [&] {
            return stopping || draining || at == writerEntry || bytesQueued == 0 ||
                   bytesQueued + size <= budget;
        });
        if (stopping)
            return false;
        if (draining)
            return true; // checked only
        bytesQueued += size;
        states[at].chunks.push_back(std::move(chunk));
    }
    chunkReady.notify_all();
    return true;
}

std::int64_t ZipReusePipeline::read(std::size_t entry, void *buffer, std::uint64_t length)
{
    std::unique_lock<std::mutex> guard(lock);
    if (entry >= states.size() || entry < writerEntry || draining)
        return -1;
    if (entry != writerEntry) {
        writerEntry = entry;
        writerOffset = 0;
        roomFreed.notify_all();
    }
    Slot &slot = states[entry];
    std::uint64_t copied = 0;
    auto *out = static_cast<char *>(buffer);
    while (copied < length) {
        chunkReady.wait(guard, [&] { return stopping || !slot.chunks.empty() || slot.done; });
        if (stopping)
            return -1;
        if (slot.chunks.empty()) {
            if (copied > 0)
                break;
            if (!slot.sound)
                writerSawDamage = true;
            return slot.sound ? 0 : -1;
        }
        // Only this thread takes chunks away; the threads adding them leave the front where it is.
        const QByteArray &front = slot.chunks.front();
        const std::uint64_t step =
            std::min<std::uint64_t>(length - copied, static_cast<std::uint64_t>(front.size() - writerOffset));
        guard.unlock();
        std::memcpy(out + copied, front.constData() + writerOffset, step);
        guard.lock();
        copied += step;
        writerOffset += static_cast<int>(step);
        if (writerOffset == front.size()) {
            bytesQueued -= static_cast<std::uint64_t>(front.size());
            spare.push_back(std::move(slot.chunks.front()));
            slot.chunks.pop_front();
            writerOffset = 0;
            roomFreed.notify_all();
        }
    }
    return static_cast<std::int64_t>(copied);
}

std::uint64_t ZipReusePipeline::rawHash(std::size_t entry) const
{
    std::lock_guard<std::mutex> guard(lock);
    return states[entry].hash;
}

bool ZipReusePipeline::foundDamage() const
{
    std::lock_guard<std::mutex> guard(lock);
    return writerSawDamage;
}

std::vector<ZipReusePipeline::Damage> ZipReusePipeline::damagedEntries()
{
    std::unique_lock<std::mutex> guard(lock);
    draining = true;
    for (Slot &slot : states)
        slot.chunks.clear();
    bytesQueued = 0;
    roomFreed.notify_all();
    allDone.wait(guard, [&] { return running == 0; });
    std::vector<Damage> found;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].done && !states[i].sound)
            found.push_back({entries[i].index, states[i].problem});
    }
    return found;
}

zip_source_t *createReusedEntrySource(zip_t *archive, ZipReusePipeline &pipeline, std::size_t entry,
                                      std::time_t modified)
{
    ZipEntryData data;
    data.read = [&pipeline, entry](void *buffer, std::uint64_t length) {
        return pipeline.read(entry, buffer, length);
    };
    // Everything is known from the start: the earlier archive recorded it.
    data.describe = [recorded = pipeline.entry(entry), modified](zip_stat_t &stat, bool) {
        stat.valid =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
        stat.size = recorded.recorded.size;
        stat.comp_size = recorded.recorded.compressedSize;
        stat.crc = recorded.recorded.crc;
        stat.comp_method = static_cast<zip_uint16_t>(recorded.recorded.method);
        stat.mtime = modified;
    };
    return createDataSource(archive, std::move(data));
}
