#pragma once
// Reads the files of an archive, several at once in the order given, and deflates them on several
// threads at once, handing each
// file's data to the archive writer in order: deflated, or stored as it is when deflating does not
// shrink it. Memory stays bounded: reading takes from the writer's work-ahead budget, and waits while it
// is spent, except for the chunk the writer waits for.

#include "WorkAheadBudget.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ChunkDeflater;

class ZipDeflatePipeline
{
public:
    struct Input
    {
        QString path;
        std::uint64_t size = 0; // as listed; a file read later holds what it holds then, up to this size
    };

    // budget outlives this object.
    ZipDeflatePipeline(std::vector<Input> files, int level, unsigned threadCount, WorkAheadBudget &budget);
    ~ZipDeflatePipeline();
    ZipDeflatePipeline(const ZipDeflatePipeline &) = delete;
    ZipDeflatePipeline &operator=(const ZipDeflatePipeline &) = delete;

    // Writer side: one thread, files in the given order. Copies the next bytes of file's archive data
    // into buffer; 0 once the file is complete, -1 on failure (see error()).
    std::int64_t read(std::size_t file, void *buffer, std::uint64_t length);

    // Known once read() returned 0 for the file.
    bool isStored(std::size_t file) const;
    std::uint32_t crc(std::size_t file) const;
    std::uint64_t size(std::size_t file) const;

    QString error() const;
    // The file that made read() fail because it no longer existed when it was to be read; empty when
    // read() failed otherwise or not at all.
    QString gonePath() const;

private:
    enum Mode : int
    {
        Undecided = 0,
        Stored = 1,
        Deflated = 2
    };

    struct Chunk
    {
        std::size_t file = 0;
        std::uint32_t length = 0; // planned length of the input
        bool last = false;
        // Filled by the reader.
        QByteArray input; // let go once its file is known to be deflated
        std::uint32_t inputLength = 0;
        std::uint64_t charged = 0; // of the budget, under the lock
        // Filled by a compressing thread; let go once its file is known to be stored.
        QByteArray deflated;
        std::uint32_t crc = 0;
        bool ready = false;
        QString error;
    };

    struct FileState
    {
        QString path;
        std::size_t firstChunk = 0;
        std::size_t chunkCount = 0;
        bool gone = false; // set by the reader before it hands on the file's first chunk
        // The first chunks done so far, which decide whether the file is stored (under the lock).
        std::size_t probeDone = 0;
        std::uint64_t probeInput = 0;
        std::uint64_t probeOutput = 0;
        // Writer side.
        bool stored = false;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
    };

    // One reading thread: takes the next file not taken yet until none is left.
    void readAll();
    bool readFile(FileState &file);
    void compressLoop();
    void compress(Chunk &chunk, ChunkDeflater &deflater);
    // Under the lock, once a chunk is done: decides its file when it was the last of the deciding
    // chunks, and lets go of what the writer will not use. Returns the budget freed (negative: the
    // output made took more than the input let go).
    std::int64_t settle(std::size_t chunk);
    std::int64_t trim(Chunk &chunk);
    bool decide(std::size_t file);
    void fail(const Chunk &chunk);
    Chunk &waitUntilReady(std::size_t chunk);
    void release(std::size_t chunk);

    const int level;
    WorkAheadBudget &budget;
    std::vector<FileState> files;
    std::vector<Chunk> chunks;
    std::unique_ptr<std::atomic<int>[]> modes;

    mutable std::mutex lock;
    std::condition_variable chunkRead;  // compressing threads wait for input
    std::condition_variable chunkReady; // the writer waits for output
    std::deque<std::size_t> toCompress;
    std::uint64_t bytesTaken = 0; // of the budget, by chunks the writer has not used yet
    // The chunks before this one may be read beyond the budget: the writer waits for the last of them.
    std::atomic<std::size_t> writerNeeds{0};
    std::atomic<bool> stopping{false};
    std::size_t nextFile = 0; // the next file a reading thread takes (under the lock)
    unsigned readersLeft = 0; // reading threads not through yet (under the lock)
    bool readerDone = false;  // every file read

    // Writer position.
    std::size_t writerFile = SIZE_MAX;
    std::size_t writerChunk = 0;
    int writerOffset = 0;
    QString failure;
    QString goneFailure;

    std::vector<std::thread> threads;
};
