#include "ChunkDeflater.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// The first bytes of a piece tell whether deflating it is worth the time: data that does not shrink by
// 1% there goes into the stream as stored blocks.
constexpr std::size_t kTrialLength = 8 * 1024;

} // namespace

// Finds where the last block of a complete deflate stream begins by inflating it block by block (zlib
// stops at each block boundary and says how many bits of the last byte it left), as zlib's gzappend
// example does. Inflating costs a fraction of deflating. The inflated bytes are not needed: they go into
// a small buffer used over and over (zlib keeps the window that later blocks refer to itself).
struct ChunkDeflater::Walker
{
    static constexpr std::size_t kScratchSize = 64 * 1024;
    z_stream stream{};
    bool usable = false;
    std::vector<Bytef> scratch = std::vector<Bytef>(kScratchSize);

    Walker() { usable = inflateInit2(&stream, -15) == Z_OK; }
    ~Walker()
    {
        if (usable)
            inflateEnd(&stream);
    }

    // Turns the complete stream of its first length bytes, which inflates to inflatedLength bytes, into
    // one that goes on: the final mark of its last block is cleared and an empty stored block appended.
    // deflated has room for 5 bytes more than length; its size is set to what it then holds.
    bool leaveOpen(QByteArray &deflated, std::size_t length, std::size_t inflatedLength)
    {
        if (!usable || inflateReset(&stream) != Z_OK)
            return false;
        auto *data = reinterpret_cast<std::uint8_t *>(deflated.data());
        stream.next_in = data;
        stream.avail_in = static_cast<uInt>(length);
        stream.avail_out = 0;
        // The bit that marks the current block as the final one: the first bit of its header.
        std::size_t markByte = 0;
        unsigned markBit = 1;
        for (;;) {
            if (stream.avail_out == 0) {
                stream.next_out = scratch.data();
                stream.avail_out = static_cast<uInt>(scratch.size());
            }
            const int result = inflate(&stream, Z_BLOCK);
            if (result != Z_OK)
                return false; // the stream ends (Z_STREAM_END) only past the boundary looked for below
            if ((stream.data_type & 128) == 0)
                continue; // stopped for want of room, not at a block boundary
            const unsigned unusedBits = static_cast<unsigned>(stream.data_type) & 7;
            if (data[markByte] & markBit) {
                // The end of the final block: nothing may follow it but the padding to the byte.
                if (stream.avail_in != 0 || stream.total_out != inflatedLength)
                    return false;
                data[markByte] &= static_cast<std::uint8_t>(~markBit);
                // An empty stored block: a three-bit header of zeros, padding to the byte, then the
                // length 0 and its complement. The zero padding already there holds the header when it
                // has room for it.
                std::size_t end = length;
                if (unusedBits < 3)
                    data[end++] = 0;
                for (const std::uint8_t byte : {0x00, 0x00, 0xff, 0xff})
                    data[end++] = byte;
                deflated.resize(static_cast<int>(end));
                return true;
            }
            const std::size_t consumed = length - stream.avail_in;
            if (unusedBits != 0) {
                markByte = consumed - 1;
                markBit = 0x100u >> unusedBits;
            } else {
                markByte = consumed;
                markBit = 1;
                if (markByte >= length)
                    return false;
            }
        }
    }
};

ChunkDeflater::ChunkDeflater(int level)
    : compressor(libdeflate_alloc_compressor(level)), walker(std::make_unique<Walker>()),
      trialBuffer(kTrialLength)
{
}

ChunkDeflater::~ChunkDeflater()
{
    libdeflate_free_compressor(compressor);
}

bool ChunkDeflater::usable() const
{
    return compressor && walker->usable;
}

bool ChunkDeflater::deflate(const std::uint8_t *data, std::size_t length, bool last, QByteArray &out)
{
    if (!usable())
        return false;
    const std::size_t trial = std::min(length, kTrialLength);
    // libdeflate reports 0 when the result does not fit the room it is given.
    if (trial < length &&
        libdeflate_deflate_compress(compressor, data, trial, trialBuffer.data(), trial * 99 / 100) == 0) {
        out = deflateStoredBlocks(data, length, last);
        return true;
    }
    // Deflated straight into the piece that is handed on, which keeps only what it holds afterwards: no
    // buffer of a chunk's size per thread, no copy. A piece that goes on ends in up to 5 bytes more.
    QByteArray deflated(static_cast<int>(libdeflate_deflate_compress_bound(compressor, length) + 8),
                        Qt::Uninitialized);
    const std::size_t produced = libdeflate_deflate_compress(compressor, data, length, deflated.data(),
                                                             static_cast<std::size_t>(deflated.size()));
    if (produced == 0)
        return false;
    if (trial == length && produced * 100 >= trial * 99) {
        out = deflateStoredBlocks(data, length, last);
        return true;
    }
    if (last)
        deflated.resize(static_cast<int>(produced));
    else if (!walker->leaveOpen(deflated, produced, length))
        return false;
    deflated.squeeze();
    out = std::move(deflated);
    return true;
}

QByteArray deflateStoredBlocks(const std::uint8_t *data, std::size_t length, bool final)
{
    constexpr std::size_t kBlock = 65535;
    QByteArray out;
    out.reserve(static_cast<int>(length + 5 * (length / kBlock + 1)));
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min(length - at, kBlock);
        const char header[5] = {static_cast<char>(final && at + piece == length ? 1 : 0),
                                static_cast<char>(piece & 0xff), static_cast<char>(piece >> 8),
                                static_cast<char>(~piece & 0xff), static_cast<char>((~piece >> 8) & 0xff)};
        out.append(header, 5);
        out.append(reinterpret_cast<const char *>(data + at), static_cast<int>(piece));
        at += piece;
    } while (at < length);
    return out;
}
