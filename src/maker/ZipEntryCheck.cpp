/*
 * Decides whether one archive entry's compressed bytes yield the data its directory record
 * promises, and can hash those bytes along the way. The calls go begin, then add for each piece in
 * order, then finish; begin clears the previous entry's results, so one object and its buffers
 * serve many entries. Stored bytes go straight to deliver, while deflated ones pass through
 * inflateWhole or inflateSome first, and deliver keeps the running CRC and length that finish
 * compares with the record. The first failure sticks: add and finish return false until the next
 * begin.
 */
#include "ZipEntryCheck.h"

#include <xxhash.h>
#include <zlib.h>
#ifdef VARN_ENTRY_CHECK_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kOutputBlock = 512 * 1024;
// An entry up to this size whose compressed bytes come in one piece is inflated in one go.
constexpr std::uint64_t kWholeLimit = 2 * 1024 * 1024;

// Continues a running CRC-32 that starts at 0. Both libraries compute the same checksum, so the
// build choice does not affect the result.
std::uint32_t crcOf(std::uint32_t crc, const char *data, std::size_t size)
{
#ifdef VARN_ENTRY_CHECK_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef *>(data), size));
#endif
}

} // namespace

struct ZipEntryCheck::State
{
    Recorded recorded;
    int work = 0;
    Sink sink;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    // Set by either inflating path; any compressed byte that arrives afterwards is an error.
    bool ended = false; // the deflate stream has closed
    z_stream stream{};
    bool inflateReady = false;
    std::vector<Bytef> out;
    std::vector<char> whole; // the whole data of an entry inflated in one go
    XXH3_state_t *hash = nullptr;
#ifdef VARN_ENTRY_CHECK_LIBDEFLATE
    libdeflate_decompressor *decompressor = nullptr;
#endif

    State()
    {
        // Negative window bits select raw deflate, the form zip entries use, with no zlib header
        // or trailer. A failure here is kept until begin meets a deflated entry, so stored entries
        // can still be checked.
        inflateReady = inflateInit2(&stream, -15) == Z_OK;
        hash = XXH3_createState();
#ifdef VARN_ENTRY_CHECK_LIBDEFLATE
        decompressor = libdeflate_alloc_decompressor();
        if (!decompressor)
            throw std::bad_alloc();
#endif
        if (!hash)
            throw std::bad_alloc();
    }
    ~State()
    {
        if (inflateReady)
            inflateEnd(&stream);
        XXH3_freeState(hash);
#ifdef VARN_ENTRY_CHECK_LIBDEFLATE
        libdeflate_free_decompressor(decompressor);
#endif
    }
};

ZipEntryCheck::ZipEntryCheck() : state(new State) {}

ZipEntryCheck::~ZipEntryCheck() = default;

void ZipEntryCheck::begin(const Recorded &recorded, int work, Sink sink)
{
    State &s = *state;
    s.recorded = recorded;
    s.work = work;
    s.sink = std::move(sink);
    s.produced = 0;
    s.crc = 0;
    s.ended = false;
    failure.clear();
    XXH3_64bits_reset(s.hash);
    // With hashing alone the method does not matter, since nothing is decoded.
    if (!(work & Inflate))
        return;
    // inflateReset also returns total_in to 0, which add relies on to recognise an entry's first
    // piece.
    if (recorded.method != ZIP_CM_STORE && recorded.method != ZIP_CM_DEFLATE)
        failure = QStringLiteral("compressed by a method that cannot be checked (%1)").arg(recorded.method);
    else if (recorded.method == ZIP_CM_DEFLATE && (!s.inflateReady || inflateReset(&s.stream) != Z_OK))
        failure = QStringLiteral("cannot start the inflate engine");
    if (recorded.method == ZIP_CM_DEFLATE && s.out.empty())
        s.out.resize(kOutputBlock);
}

bool ZipEntryCheck::add(const char *data, std::size_t size)
{
    if (!failure.isEmpty())
        return false;
    State &s = *state;
    // Hashed before decoding, so the hash covers the compressed bytes as handed in, whatever
    // inflating makes of them.
    if (s.work & HashRaw)
        XXH3_64bits_update(s.hash, data, size);
    if (!(s.work & Inflate) || size == 0)
        return true;
    if (s.recorded.method == ZIP_CM_STORE)
        return deliver(data, size);
    // An unknown compressed size (0) never matches here, because empty pieces have already
    // returned. A 300 KiB entry arriving in 64 KiB pieces is streamed; arriving as one piece, it
    // is inflated in one go.
    const bool whole = !s.ended && s.produced == 0 && s.stream.total_in == 0 &&
                       size == s.recorded.compressedSize && s.recorded.size <= kWholeLimit;
    return whole ? inflateWhole(data, size) : inflateSome(data, size);
}

bool ZipEntryCheck::inflateWhole(const char *data, std::size_t size)
{
#ifdef VARN_ENTRY_CHECK_LIBDEFLATE
    State &s = *state;
    const auto expected = static_cast<std::size_t>(s.recorded.size);
    // The buffer only grows, so it may be larger than this entry. The decompressor is therefore
    // given expected as its limit, not the buffer's size.
    if (s.whole.size() < expected)
        s.whole.resize(expected);
    std::size_t used = 0;
    std::size_t produced = 0;
    // Asking for the produced count lets a short result succeed here; finish then reports the
    // length mismatch.
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        s.decompressor, data, size, s.whole.data(), expected, &used, &produced);
    s.ended = true;
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        failure = QStringLiteral("holds more data than the %1 bytes it declares").arg(s.recorded.size);
        return false;
    }
    if (result != LIBDEFLATE_SUCCESS) {
        failure = QStringLiteral("damaged compressed data (invalid deflate data)");
        return false;
    }
    if (used < size) {
        failure = QStringLiteral("holds bytes after the end of its compressed data");
        return false;
    }
    return deliver(s.whole.data(), produced);
#else
    return inflateSome(data, size);
#endif
}

bool ZipEntryCheck::inflateSome(const char *data, std::size_t size)
{
    State &s = *state;
    if (s.ended) {
        failure = QStringLiteral("holds bytes after the end of its compressed data");
        return false;
    }
    z_stream &stream = s.stream;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    // The pieces handed in are far below 4 GiB; zlib counts in unsigned int.
    stream.avail_in = static_cast<uInt>(size);
    while (stream.avail_in > 0) {
        // Catches trailing bytes in the same piece as the stream's end; the test before the loop
        // catches those in a later piece.
        if (s.ended) {
            failure = QStringLiteral("holds bytes after the end of its compressed data");
            return false;
        }
        stream.next_out = s.out.data();
        stream.avail_out = static_cast<uInt>(s.out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible, not that the data is damaged.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            failure = QStringLiteral("damaged compressed data (%1)")
                          .arg(QString::fromUtf8(stream.msg ? stream.msg : "inflate failed"));
            return false;
        }
        s.ended = result == Z_STREAM_END;
        const std::size_t got = s.out.size() - stream.avail_out;
        if (!deliver(reinterpret_cast<const char *>(s.out.data()), got))
            return false;
        if (result == Z_BUF_ERROR && got == 0)
            break;
    }
    return true;
}

bool ZipEntryCheck::deliver(const char *data, std::size_t size)
{
    State &s = *state;
    // The inner min keeps the unsigned subtraction from wrapping. With 10 bytes recorded and 8
    // produced, a piece of 5 leaves room for 2: the sink gets 2, produced becomes 13 and the entry
    // fails.
    const std::uint64_t room = s.recorded.size - std::min(s.produced, s.recorded.size);
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
    s.crc = crcOf(s.crc, data, kept);
    s.produced += size;
    if (s.sink && kept > 0 && !s.sink(data, kept)) {
        failure = QStringLiteral("stopped");
        return false;
    }
    if (kept < size) {
        failure = QStringLiteral("holds more data than the %1 bytes it declares").arg(s.recorded.size);
        return false;
    }
    return true;
}

bool ZipEntryCheck::finish()
{
    if (!failure.isEmpty())
        return false;
    const State &s = *state;
    if (!(s.work & Inflate))
        return true;
    // The order picks the most telling reason: a cut stream would usually fail the length and CRC
    // tests too.
    if (s.recorded.method == ZIP_CM_DEFLATE && !s.ended)
        failure = QStringLiteral("its compressed data ends early");
    else if (s.produced != s.recorded.size)
        failure = QStringLiteral("holds %1 bytes instead of the %2 it declares")
                      .arg(s.produced)
                      .arg(s.recorded.size);
    else if (s.crc != s.recorded.crc)
        failure = QStringLiteral("CRC error: its data does not match its checksum");
    return failure.isEmpty();
}

std::uint64_t ZipEntryCheck::rawHash() const
{
    // Taking the digest leaves the hash state unchanged, so this can be called repeatedly.
    return XXH3_64bits_digest(state->hash);
}

std::uint64_t ZipEntryCheck::hashOf(const char *data, std::size_t size)
{
    return XXH3_64bits(data, size);
}
