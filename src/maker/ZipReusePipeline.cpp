/*
 * Reads compressed entries on several threads and hands them to a single writer in order. Each
 * thread claims the next entry in work, and copyEntry reads it piece by piece, checks each piece
 * and queues it in the entry's slot; once the entry is through, the verdict and hash go into the
 * same slot. read empties the slots for the writer and recycles the buffers. The mutex lock guards
 * the slots, the spare buffers and the counters, and is not held while the budget is called.
 * damagedEntries switches the threads to checking without keeping bytes.
 */
#include "ZipReusePipeline.h"

#include "ZipEntrySource.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kChunkSize = 1024 * 1024;

} // namespace

// The parameter entries is moved from in the initializer list and hides the member, hence
// this->entries below. states can take its size from the member because entries is declared before
// it.
ZipReusePipeline::ZipReusePipeline(zip_t *earlier, std::vector<Entry> entries, unsigned threadCount,
                                   WorkAheadBudget &budget, const QString &earlierPath,
                                   const ZipRawEntries *raw)
    : earlier(earlier), raw(raw), budget(budget), entries(std::move(entries)), states(this->entries.size())
{
    if (!earlierPath.isEmpty() && !this->entries.empty())
        readAhead = std::make_unique<FileReadAhead>(earlierPath);
    // At least one thread and no more than there are entries: 8 asked for with 3 entries gives 3,
    // and 0 gives 1.
    threadCount =
        std::max(1u, static_cast<unsigned>(std::min<std::size_t>(threadCount, this->entries.size())));
    if (this->entries.empty())
        return;
    // Counted before any thread starts: a thread may be through before the next one is started.
    running = threadCount;
    spareLimit = threadCount;
    for (unsigned i = 0; i < threadCount; ++i)
        threads.emplace_back([this] { work(); });
}

ZipReusePipeline::~ZipReusePipeline()
{
    {
        // Set under the lock so that a waiter on chunkReady cannot test stopping, find it false
        // and then miss the notification before it sleeps.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    budget.wake();
    chunkReady.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    // The threads are joined, so the slots can be read without the lock. Pieces before handed
    // already gave their room back through recycle; counting them again would return too much to
    // the budget.
    for (const Slot &slot : states) {
        for (std::size_t i = slot.handed; i < slot.chunks.size(); ++i)
            budget.give(slot.chunks[i].room);
    }
}

void ZipReusePipeline::work()
{
    ZipEntryCheck check;
    for (;;) {
        std::size_t at;
        {
            // Claiming under the lock gives each entry to exactly one thread, in ascending order,
            // which is the order the writer asks for them.
            std::lock_guard<std::mutex> guard(lock);
            if (stopping || nextEntry >= entries.size())
                break;
            at = nextEntry++;
        }
        copyEntry(at, check);
    }
    {
        // The count goes down on the stopping path too. It changes under the lock because
        // damagedEntries waits for it to reach 0 with that same lock.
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
    std::uint64_t start = 0;
    const bool direct =
        raw && raw->locate(static_cast<std::uint64_t>(entry.index), entry.recorded.compressedSize, start);
    if (!direct) {
        std::lock_guard<std::mutex> guard(readLock);
        file = zip_fopen_index(earlier, static_cast<zip_uint64_t>(entry.index), ZIP_FL_COMPRESSED);
        if (!file)
            problem = QStringLiteral("cannot be read: ") + QString::fromUtf8(zip_strerror(earlier));
    }
    // The recorded compressed size tells how much there is to read: buffers no larger than needed, and
    // no read only to learn that the entry has ended.
    const std::uint64_t total = entry.recorded.compressedSize;
    std::uint64_t taken = 0;
    bool stopped = false;
    // A direct read knows its length and stops there, so an empty entry needs no read at all.
    // Through libzip, a recorded size of 0 means reading until zip_fread returns 0, and a failed
    // open skips the loop.
    while (direct ? taken < total : file && (total == 0 || taken < total)) {
        // The last piece asks only for what is left: 2.5 MiB is read as 1 MiB, 1 MiB and 512 KiB.
        const std::size_t room =
            total == 0 ? kChunkSize
                       : static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, total - taken));
        // The starved exemption prevents a deadlock: pieces of later entries could fill the budget
        // while the writer waits for this entry, and it frees no room until it gets a piece.
        budget.take(room, [&] { return stopping || draining || starved == at; });
        Piece piece = takePiece(room);
        zip_int64_t got;
        if (direct) {
            got = raw->read(start + taken, piece.data.get(), room, problem);
            if (got == 0)
                problem = QStringLiteral("its compressed data ends early: the archive is cut");
        } else {
            std::lock_guard<std::mutex> guard(readLock);
            got = zip_fread(file, piece.data.get(), room);
            if (got < 0)
                problem = QStringLiteral("cannot be read: ") + QString::fromUtf8(zip_file_strerror(file));
        }
        if (got <= 0) {
            recycle(std::move(piece));
            break;
        }
        taken += static_cast<std::uint64_t>(got);
        piece.size = static_cast<std::size_t>(got);
        // Checked before queueing, because the piece then belongs to the slot, and the writer may
        // use it up and have its buffer refilled by another thread. An unsound piece is still
        // queued; the verdict that follows is what makes the writer's read fail.
        const bool sound = check.add(piece.data.get(), piece.size);
        if (!queue(at, std::move(piece))) {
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
    // The pipeline is being destroyed, so the slot stays without a verdict; a waiting writer is
    // released by stopping instead.
    if (stopped)
        return;
    const bool sound = problem.isEmpty() && check.finish();
    bool awaited;
    {
        // Verdict, reason and hash are set in one locked step after the last piece is queued, so
        // once read sees done, the rest is there as well.
        std::lock_guard<std::mutex> guard(lock);
        Slot &slot = states[at];
        slot.done = true;
        slot.sound = sound;
        slot.problem = problem.isEmpty() ? check.problem() : problem;
        slot.hash = check.rawHash();
        awaited = starved == at;
    }
    if (awaited)
        chunkReady.notify_all();
}

ZipReusePipeline::Piece ZipReusePipeline::takePiece(std::size_t room)
{
    Piece piece;
    // Only full-size buffers are kept for reuse, so a smaller room gets an allocation of its own.
    // A reused piece still has its room, and copyEntry sets its size after the read.
    if (room == kChunkSize) {
        std::lock_guard<std::mutex> guard(lock);
        if (!spare.empty()) {
            piece = std::move(spare.back());
            spare.pop_back();
            return piece;
        }
    }
    piece.data.reset(new char[room]);
    piece.room = room;
    return piece;
}

// Gives a piece's room back to the budget, and keeps a full-size buffer for the next read: one per
// thread at most, as the budget no longer counts what is kept.
void ZipReusePipeline::recycle(Piece piece)
{
    budget.give(piece.room);
    if (piece.room != kChunkSize)
        return;
    std::lock_guard<std::mutex> guard(lock);
    if (spare.size() < spareLimit)
        spare.push_back(std::move(piece));
}

// Returns false only when the pipeline stops. While draining it drops the piece but returns true,
// so that copyEntry goes on checking the entry to its end.
bool ZipReusePipeline::queue(std::size_t at, Piece piece)
{
    bool awaited = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!stopping && !draining) {
            states[at].chunks.push_back(std::move(piece));
            // Moving a Piece empties data but leaves room as it was, so it is zeroed by hand to
            // tell the code below that the slot has taken the piece.
            piece.room = 0;
            awaited = starved == at;
        }
    }
    if (piece.room != 0) {
        recycle(std::move(piece)); // not kept: the pipeline stops, or only checks now
        return !stopping;
    }
    // Only the writer waits for pieces, and only for those of the entry it is at: waking it for any other
    // would cost a wake-up per piece for nothing.
    if (awaited)
        chunkReady.notify_all();
    return true;
}

std::int64_t ZipReusePipeline::read(std::size_t entry, void *buffer, std::uint64_t length)
{
    std::unique_lock<std::mutex> guard(lock);
    // The writer only moves forward: an earlier entry is refused, and so is any read once
    // damagedEntries has thrown the queued bytes away.
    if (entry >= states.size() || entry < writerEntry || draining)
        return -1;
    if (entry != writerEntry) {
        writerEntry = entry;
        writerOffset = 0;
    }
    Slot &slot = states[entry];
    std::uint64_t copied = 0;
    auto *out = static_cast<char *>(buffer);
    while (copied < length) {
        if (slot.waiting() && !slot.done && !stopping) {
            if (copied > 0)
                break; // hand over what there is rather than wait
            // starved has to be set before the budget is woken, so that the thread reading this
            // entry finds itself exempt when it looks again. A piece may arrive while the lock is
            // released; the wait below tests for that before it sleeps.
            starved = entry;
            guard.unlock();
            budget.wake();
            guard.lock();
            chunkReady.wait(guard, [&] { return stopping || !slot.waiting() || slot.done; });
            starved = SIZE_MAX;
        }
        if (stopping)
            return -1;
        // The entry is finished and nothing is queued. If this call already copied bytes, they are
        // returned first and the verdict comes with the next call.
        if (slot.waiting()) {
            if (copied > 0)
                break;
            if (!slot.sound)
                writerSawDamage = true;
            return slot.sound ? 0 : -1;
        }
        // Only this thread takes pieces away. The threads adding them may move the pieces themselves,
        // but not their bytes.
        const Piece &front = slot.chunks[slot.handed];
        const char *data = front.data.get() + writerOffset;
        // One call may span pieces: with two full ones queued, a request for 1,500,000 bytes takes
        // 1,048,576 from the first and 451,424 from the second, where the next call goes on.
        const std::uint64_t step = std::min<std::uint64_t>(length - copied, front.size - writerOffset);
        guard.unlock();
        std::memcpy(out + copied, data, step);
        guard.lock();
        copied += step;
        writerOffset += step;
        // Looked up again instead of through front: while the lock was released, a push_back may
        // have moved the vector's elements and left that reference dangling.
        if (writerOffset == slot.chunks[slot.handed].size) {
            Piece used = std::move(slot.chunks[slot.handed]);
            // Used pieces stay in the vector as empty shells until the last one is taken; then the
            // vector is cleared and handed starts again at 0.
            if (++slot.handed == slot.chunks.size()) {
                slot.chunks.clear();
                slot.handed = 0;
            }
            writerOffset = 0;
            // recycle takes the lock itself, and a std::mutex must not be locked twice by the same
            // thread.
            guard.unlock();
            recycle(std::move(used));
            guard.lock();
        }
    }
    return static_cast<std::int64_t>(copied);
}

// entry must be a valid index, as it is not checked here. The value is 0 until the entry's verdict
// is in.
std::uint64_t ZipReusePipeline::rawHash(std::size_t entry) const
{
    std::lock_guard<std::mutex> guard(lock);
    return states[entry].hash;
}

bool ZipReusePipeline::foundDamage() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Also true when the entry could not be read, since copyEntry records any problem as not
    // sound.
    return writerSawDamage;
}

std::vector<ZipReusePipeline::Damage> ZipReusePipeline::damagedEntries()
{
    std::unique_lock<std::mutex> guard(lock);
    // queue tests draining under this same lock, so no piece can be added to a slot once it is
    // cleared below.
    draining = true;
    std::uint64_t held = 0;
    for (Slot &slot : states) {
        for (std::size_t i = slot.handed; i < slot.chunks.size(); ++i)
            held += slot.chunks[i].room;
        slot.chunks.clear();
        slot.handed = 0;
    }
    guard.unlock();
    budget.give(held);
    // Threads held up in budget.take have to see draining now; otherwise the wait for running to
    // reach 0 might not end.
    budget.wake();
    guard.lock();
    allDone.wait(guard, [&] { return running == 0; });
    std::vector<Damage> found;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].done && !states[i].sound)
            found.push_back({entries[i].index, states[i].problem});
    }
    return found;
}

// The source keeps a reference to pipeline, which must therefore outlive it; the entry's recorded
// values are copied.
zip_source_t *createReusedEntrySource(zip_t *archive, ZipReusePipeline &pipeline, std::size_t entry,
                                      std::time_t modified)
{
    ZipEntryData data;
    data.read = [&pipeline, entry](void *buffer, std::uint64_t length) {
        return pipeline.read(entry, buffer, length);
    };
    // Everything is known from the start: the earlier archive recorded it.
    data.describe = [recorded = pipeline.entry(entry), modified](zip_stat_t &stat, bool) {
        // libzip uses only the fields named in valid. Giving the compression method and compressed
        // size along with the data is what lets it store the bytes without compressing them again.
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
