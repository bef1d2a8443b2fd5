#include "ZipDeflatePipeline.h"

#include "ChunkDeflater.h"
#include "NativeFiles.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace {

constexpr std::uint64_t kChunkSize = 1024 * 1024;
// A file is stored when its first chunks (all of a file up to this many MiB) do not shrink.
constexpr std::size_t kProbeChunks = 8;
// Files read at once. A server of many small files has each read wait for opening, status and the
// device one after the other: a single reading thread, not the deflating, then sets the pace.
constexpr unsigned kReadingThreads = 4;

// A chunk read holds its input; its output counts once it is made (see trim).
std::uint64_t budgetOf(std::uint32_t length)
{
    return length;
}

QString readFailure(const QFile &file)
{
    return QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
}

// True when the file at path no longer exists; any other reason it cannot be opened (no permission, a
// failing disk) is a failure of its own.
bool isGone(const QString &path)
{
    platform::EntryStatus status;
    platform::NativeError error;
    return platform::entryStatus(platform::nativePath(path.toStdWString()), true, status, error) &&
           status.type == platform::EntryType::Missing;
}

qint64 readFully(QFile &file, char *data, qint64 length)
{
    qint64 total = 0;
    while (total < length) {
        const qint64 got = file.read(data + total, length - total);
        if (got < 0)
            return -1;
        if (got == 0)
            break; // the file is shorter now than when it was listed
        total += got;
    }
    return total;
}

} // namespace

ZipDeflatePipeline::ZipDeflatePipeline(std::vector<Input> inputs, int level, unsigned threadCount,
                                       WorkAheadBudget &budget)
    : level(level), budget(budget), modes(std::make_unique<std::atomic<int>[]>(inputs.size()))
{
    files.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        FileState file;
        file.path = inputs[i].path;
        file.firstChunk = chunks.size();
        std::uint64_t remaining = inputs[i].size;
        do {
            Chunk chunk;
            chunk.file = i;
            chunk.length = static_cast<std::uint32_t>(std::min(remaining, kChunkSize));
            remaining -= chunk.length;
            chunks.push_back(std::move(chunk));
        } while (remaining > 0);
        chunks.back().last = true;
        file.chunkCount = chunks.size() - file.firstChunk;
        files.push_back(std::move(file));
    }

    threadCount = std::max(1u, threadCount);
    // Counted before any thread starts: a thread may be through before the next one is started.
    readersLeft = kReadingThreads;
    for (unsigned i = 0; i < kReadingThreads; ++i)
        threads.emplace_back([this] { readAll(); });
    for (unsigned i = 0; i < threadCount; ++i)
        threads.emplace_back([this] { compressLoop(); });
}

ZipDeflatePipeline::~ZipDeflatePipeline()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    budget.wake();
    chunkRead.notify_all();
    chunkReady.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    budget.give(bytesTaken);
}

void ZipDeflatePipeline::readAll()
{
    for (;;) {
        std::size_t at;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping || nextFile >= files.size())
                break;
            at = nextFile++;
        }
        if (!readFile(files[at]))
            return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (--readersLeft == 0)
            readerDone = true;
    }
    chunkRead.notify_all();
}

bool ZipDeflatePipeline::readFile(FileState &file)
{
    QFile in(file.path);
    QString error;
    if (!in.open(QIODevice::ReadOnly)) {
        error = readFailure(in);
        file.gone = isGone(file.path);
    }

    for (std::size_t i = file.firstChunk; i < file.firstChunk + file.chunkCount; ++i) {
        Chunk &chunk = chunks[i];
        budget.take(budgetOf(chunk.length), [&] { return stopping || i < writerNeeds; });
        {
            std::lock_guard<std::mutex> guard(lock);
            bytesTaken += budgetOf(chunk.length);
            chunk.charged = budgetOf(chunk.length);
            if (stopping)
                return false;
        }
        if (error.isEmpty()) {
            QByteArray input(static_cast<int>(chunk.length), Qt::Uninitialized);
            const qint64 got = readFully(in, input.data(), chunk.length);
            if (got < 0) {
                error = readFailure(in);
            } else {
                input.resize(static_cast<int>(got));
                chunk.inputLength = static_cast<std::uint32_t>(got);
                chunk.input = std::move(input);
            }
        }
        chunk.error = error;
        {
            std::lock_guard<std::mutex> guard(lock);
            toCompress.push_back(i);
        }
        chunkRead.notify_one();
    }
    return true;
}

void ZipDeflatePipeline::compressLoop()
{
    ChunkDeflater deflater(level);
    for (;;) {
        std::size_t index;
        {
            std::unique_lock<std::mutex> guard(lock);
            chunkRead.wait(guard, [&] { return stopping || !toCompress.empty() || readerDone; });
            if (stopping || toCompress.empty())
                break;
            index = toCompress.front();
            toCompress.pop_front();
        }
        Chunk &chunk = chunks[index];
        if (!deflater.usable() && chunk.error.isEmpty())
            chunk.error =
                QStringLiteral("cannot start the deflate engine for %1").arg(files[chunk.file].path);
        compress(chunk, deflater);
        std::int64_t freed;
        {
            std::lock_guard<std::mutex> guard(lock);
            chunk.ready = true;
            freed = settle(index);
        }
        // The budget counts what the chunks hold: the output made is added without waiting (its input
        // was counted), and what waits for the writer holds only what the writer will use, so that
        // chunks done behind one that takes long leave room for the reader to keep every thread busy.
        if (freed > 0)
            budget.give(static_cast<std::uint64_t>(freed));
        else if (freed < 0)
            budget.add(static_cast<std::uint64_t>(-freed));
        // The writer waits only for the chunk it needs next (it says which before it looks): waking it
        // for any other costs a wake-up for nothing.
        if (index + 1 == writerNeeds)
            chunkReady.notify_all();
    }
}

void ZipDeflatePipeline::compress(Chunk &chunk, ChunkDeflater &deflater)
{
    if (!chunk.error.isEmpty())
        return;
    const auto *data = reinterpret_cast<const std::uint8_t *>(chunk.input.constData());
    const auto length = static_cast<std::size_t>(chunk.input.size());
    chunk.crc = libdeflate_crc32(0, data, length);
    if (modes[chunk.file].load(std::memory_order_relaxed) == Stored)
        return;
    if (!deflater.deflate(data, length, chunk.last, chunk.deflated))
        chunk.error = QStringLiteral("cannot deflate %1").arg(files[chunk.file].path);
}

std::int64_t ZipDeflatePipeline::settle(std::size_t index)
{
    Chunk &chunk = chunks[index];
    FileState &file = files[chunk.file];
    std::int64_t freed = 0;
    // The last of a file's first chunks to be done decides how the file goes, by the same rule as
    // always, as soon as it can instead of when the writer comes to the file; the chunks done until then
    // let go of what the file will not need.
    const std::size_t probe = std::min(file.chunkCount, kProbeChunks);
    if (chunk.error.isEmpty() && index < file.firstChunk + probe) {
        file.probeInput += chunk.inputLength;
        file.probeOutput += static_cast<std::uint64_t>(chunk.deflated.size());
        if (++file.probeDone == probe) {
            modes[chunk.file].store(file.probeOutput >= file.probeInput ? Stored : Deflated,
                                    std::memory_order_relaxed);
            for (std::size_t i = file.firstChunk; i < file.firstChunk + file.chunkCount; ++i) {
                if (i != index && chunks[i].ready)
                    freed += trim(chunks[i]);
            }
        }
    }
    return freed + trim(chunk);
}

std::int64_t ZipDeflatePipeline::trim(Chunk &chunk)
{
    // A deflated file is handed on from its deflated bytes, a stored one from its input: the other goes,
    // and with it its share of the budget. Until the file is decided, a chunk keeps both.
    if (chunk.error.isEmpty()) {
        const int mode = modes[chunk.file].load(std::memory_order_relaxed);
        if (mode == Deflated)
            chunk.input = QByteArray();
        else if (mode == Stored)
            chunk.deflated = QByteArray();
    }
    const std::uint64_t held =
        static_cast<std::uint64_t>(chunk.input.size()) + static_cast<std::uint64_t>(chunk.deflated.size());
    const auto freed = static_cast<std::int64_t>(chunk.charged) - static_cast<std::int64_t>(held);
    chunk.charged = held;
    bytesTaken = static_cast<std::uint64_t>(static_cast<std::int64_t>(bytesTaken) - freed);
    return freed;
}

ZipDeflatePipeline::Chunk &ZipDeflatePipeline::waitUntilReady(std::size_t index)
{
    if (writerNeeds < index + 1) {
        writerNeeds = index + 1;
        budget.wake();
    }
    std::unique_lock<std::mutex> guard(lock);
    chunkReady.wait(guard, [&] { return stopping || chunks[index].ready; });
    return chunks[index];
}

void ZipDeflatePipeline::release(std::size_t index)
{
    std::uint64_t freed;
    {
        std::lock_guard<std::mutex> guard(lock);
        Chunk &chunk = chunks[index];
        freed = chunk.charged;
        chunk.charged = 0;
        bytesTaken -= freed;
        chunk.input = QByteArray();
        chunk.deflated = QByteArray();
    }
    budget.give(freed);
}

void ZipDeflatePipeline::fail(const Chunk &chunk)
{
    failure = chunk.ready ? chunk.error : QStringLiteral("archive writing stopped");
    if (chunk.ready && files[chunk.file].gone)
        goneFailure = files[chunk.file].path;
}

bool ZipDeflatePipeline::decide(std::size_t index)
{
    FileState &file = files[index];
    const std::size_t probe = std::min(file.chunkCount, kProbeChunks);
    for (std::size_t i = file.firstChunk; i < file.firstChunk + probe; ++i) {
        const Chunk &chunk = waitUntilReady(i);
        if (!chunk.ready || !chunk.error.isEmpty()) {
            fail(chunk);
            return false;
        }
    }
    // Decided by the thread that finished the last of these chunks, under the lock taken above.
    file.stored = modes[index].load(std::memory_order_relaxed) == Stored;
    return true;
}

std::int64_t ZipDeflatePipeline::read(std::size_t index, void *buffer, std::uint64_t length)
{
    if (index >= files.size() || (writerFile != SIZE_MAX && index < writerFile)) {
        failure = QStringLiteral("archive entries read out of order");
        return -1;
    }
    FileState &file = files[index];
    if (index != writerFile) {
        writerFile = index;
        writerChunk = file.firstChunk;
        writerOffset = 0;
        if (!decide(index))
            return -1;
    }

    const std::size_t end = file.firstChunk + file.chunkCount;
    std::uint64_t copied = 0;
    auto *out = static_cast<char *>(buffer);
    while (copied < length && writerChunk < end) {
        const Chunk &chunk = waitUntilReady(writerChunk);
        if (!chunk.ready || !chunk.error.isEmpty()) {
            fail(chunk);
            return -1;
        }
        const char *data = file.stored ? chunk.input.constData() : chunk.deflated.constData();
        const int size = file.stored ? chunk.input.size() : chunk.deflated.size();
        const std::uint64_t step =
            std::min<std::uint64_t>(length - copied, static_cast<std::uint64_t>(size - writerOffset));
        std::memcpy(out + copied, data + writerOffset, step);
        copied += step;
        writerOffset += static_cast<int>(step);
        if (writerOffset == size) {
            file.crc = static_cast<std::uint32_t>(crc32_combine(file.crc, chunk.crc, chunk.inputLength));
            file.size += chunk.inputLength;
            release(writerChunk);
            ++writerChunk;
            writerOffset = 0;
        }
    }
    return static_cast<std::int64_t>(copied);
}

bool ZipDeflatePipeline::isStored(std::size_t index) const
{
    return files[index].stored;
}

std::uint32_t ZipDeflatePipeline::crc(std::size_t index) const
{
    return files[index].crc;
}

std::uint64_t ZipDeflatePipeline::size(std::size_t index) const
{
    return files[index].size;
}

QString ZipDeflatePipeline::error() const
{
    return failure;
}

QString ZipDeflatePipeline::gonePath() const
{
    return goneFailure;
}
