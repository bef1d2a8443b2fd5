#pragma once
// Hands the compressed bytes of earlier entries to the archive writer in one read of the earlier archive:
// several threads read the entries ahead of the writer, in the order it takes them, inflate each one
// against its CRC on the way and hash its compressed bytes. The writer gets the same bytes, and the
// verdict with an entry's last bytes: a damaged entry makes its read fail. Memory stays bounded: the
// threads take what they read from the writer's work-ahead budget, except for the piece the writer waits
// for.

#include "FileReadAhead.h"
#include "WorkAheadBudget.h"
#include "ZipEntryCheck.h"
#include "ZipRawEntries.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zip.h>

class ZipReusePipeline
{
public:
    struct Entry
    {
        zip_int64_t index = -1; // in the earlier archive
        ZipEntryCheck::Recorded recorded;
    };

    // earlier stays open and is not used by anyone else while this object lives; so do budget and raw.
    // raw, when given, reads the entries' bytes at their offsets, on every thread at once (an entry it
    // cannot locate is read through earlier). earlierPath, when given, is read ahead from start to end
    // (the entries mostly come in its order).
    ZipReusePipeline(zip_t *earlier, std::vector<Entry> entries, unsigned threadCount,
                     WorkAheadBudget &budget, const QString &earlierPath = QString(),
                     const ZipRawEntries *raw = nullptr);
    ~ZipReusePipeline();
    ZipReusePipeline(const ZipReusePipeline &) = delete;
    ZipReusePipeline &operator=(const ZipReusePipeline &) = delete;

    // Writer side: one thread, entries in the given order. The next compressed bytes of entry; 0 once
    // they are all handed over and sound, -1 when the entry is damaged or cannot be read.
    std::int64_t read(std::size_t entry, void *buffer, std::uint64_t length);
    // The hash of entry's compressed bytes, known once read() returned 0 for it.
    std::uint64_t rawHash(std::size_t entry) const;
    const Entry &entry(std::size_t at) const { return entries[at]; }

    // True when a read failed because its entry was found damaged.
    bool foundDamage() const;

    // After a failed read: every entry found damaged, with the reason, once each entry has been read
    // through (those the writer did not reach are checked now, without keeping their bytes).
    struct Damage
    {
        zip_int64_t index;
        QString reason;
    };
    std::vector<Damage> damagedEntries();

private:
    // Compressed bytes read ahead: `size` of them in a buffer of `room`, which counts in the budget.
    struct Piece
    {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t room = 0;
    };
    struct Slot
    {
        // Pieces not handed over yet are those from `handed` on (a vector: an empty one costs nothing,
        // and there is one slot per entry).
        std::vector<Piece> chunks;
        std::size_t handed = 0;
        bool waiting() const { return handed == chunks.size(); }
        bool done = false;
        bool sound = false;
        QString problem;
        std::uint64_t hash = 0;
    };

    void work();
    void copyEntry(std::size_t at, ZipEntryCheck &check);
    bool queue(std::size_t at, Piece piece);
    Piece takePiece(std::size_t room);
    void recycle(Piece piece);

    zip_t *earlier;
    const ZipRawEntries *raw;
    WorkAheadBudget &budget;
    std::vector<Entry> entries;
    std::vector<Slot> states;

    std::mutex readLock; // libzip's archive object serves one thread at a time
    mutable std::mutex lock;
    std::condition_variable chunkReady; // the writer waits for bytes
    std::size_t nextEntry = 0;
    std::size_t writerEntry = 0;
    std::size_t writerOffset = 0;
    // The entry the writer waits for with nothing of it read yet: its thread may exceed the budget.
    std::atomic<std::size_t> starved{SIZE_MAX};
    // Full-size buffers the writer is done with, for the reading threads to fill again: the same few
    // buffers serve the whole copy instead of a fresh one for every block.
    std::vector<Piece> spare;
    std::size_t spareLimit = 0; // full-size buffers kept for the next reads: one per thread
    bool writerSawDamage = false;
    std::atomic<bool> draining{false}; // bytes are no longer kept, only checked
    std::atomic<bool> stopping{false};
    unsigned running = 0;
    std::condition_variable allDone;

    std::vector<std::thread> threads;
    std::unique_ptr<FileReadAhead> readAhead;
};

// The libzip source of the pipeline's entry `entry`, modified at `modified`: compressed bytes that go in
// as they are, with the recorded sizes, CRC and method. Null when libzip cannot make one; the source
// belongs to archive (freed with it or with the entry).
zip_source_t *createReusedEntrySource(zip_t *archive, ZipReusePipeline &pipeline, std::size_t entry,
                                      std::time_t modified);
