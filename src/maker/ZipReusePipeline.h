#pragma once
// Hands the compressed bytes of earlier entries to the archive writer in one read of the earlier archive:
// several threads read the entries ahead of the writer, in the order it takes them, inflate each one
// against its CRC on the way and hash its compressed bytes. The writer gets the same bytes, and the
// verdict with an entry's last bytes: a damaged entry makes its read fail. Memory stays bounded: the
// threads wait while too much is waiting to be written, except for the entry the writer is on.

#include "ZipEntryCheck.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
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

    // earlier stays open and is not used by anyone else while this object lives.
    ZipReusePipeline(zip_t *earlier, std::vector<Entry> entries, unsigned threadCount);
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
    struct Slot
    {
        std::deque<QByteArray> chunks;
        bool done = false;
        bool sound = false;
        QString problem;
        std::uint64_t hash = 0;
    };

    void work();
    void copyEntry(std::size_t at, ZipEntryCheck &check);
    bool queue(std::size_t at, QByteArray chunk);
    QByteArray takeBuffer();

    zip_t *earlier;
    std::vector<Entry> entries;
    std::vector<Slot> states;

    std::mutex readLock; // libzip's archive object serves one thread at a time
    mutable std::mutex lock;
    std::condition_variable roomFreed;  // reading threads wait for room
    std::condition_variable chunkReady; // the writer waits for bytes
    std::size_t nextEntry = 0;
    std::size_t writerEntry = 0;
    int writerOffset = 0;
    std::uint64_t bytesQueued = 0;
    // Buffers the writer is done with, for the reading threads to fill again: the same few buffers
    // serve the whole copy instead of a fresh one for every block.
    std::vector<QByteArray> spare;
    std::uint64_t budget = 0;
    bool writerSawDamage = false;
    bool draining = false; // bytes are no longer kept, only checked
    bool stopping = false;
    unsigned running = 0;
    std::condition_variable allDone;

    std::vector<std::thread> threads;
};

// The libzip source of the pipeline's entry `entry`, modified at `modified`: compressed bytes that go in
// as they are, with the recorded sizes, CRC and method. Null when libzip cannot make one; the source
// belongs to archive (freed with it or with the entry).
zip_source_t *createReusedEntrySource(zip_t *archive, ZipReusePipeline &pipeline, std::size_t entry,
                                      std::time_t modified);
