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
// example does. Inflating costs a fraction of deflating.
struct ChunkDeflater::Walker
{
    z_stream stream{};
    bool usable = false;
    std::vector<Bytef> scratch;

    Walker() { usable = inflateInit2(&stream, -15) == Z_OK; }
    ~Walker()
    {
        if (usable)
            inflateEnd(&stream);
    }

    // Turns the complete stream of length bytes at data, which inflates to inflatedLength bytes, into
    // one that goes on: the final mark of its last block is cleared and an empty stored block appended.
    bool leaveOpen(std::vector<std::uint8_t> &data, std::size_t length, std::size_t inflatedLength)
    {
        if (!usable || inflateReset(&stream) != Z_OK)
            return false;
        scratch.resize(std::max<std::size_t>(inflatedLength, 1));
        stream.next_in = data.data();
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        // The bit that marks the current block as the final one: the first bit of its header.
        std::size_t markByte = 0;
        unsigned markBit = 1;
        for (;;) {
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
                data.resize(length);
                // An empty stored block: a three-bit header of zeros, padding to the byte, then the
                // length 0 and its complement. The zero padding already there holds the header when it
                // has room for it.
                if (unusedBits < 3)
                    data.push_back(0);
                for (const std::uint8_t byte : {0x00, 0x00, 0xff, 0xff})
                    data.push_back(byte);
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
    : compressor(libdeflate_alloc_compressor(level)), walker(std::make_unique<Walker>())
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
    buffer.resize(libdeflate_deflate_compress_bound(compressor, length) + 8);
    if (trial < length &&
        libdeflate_deflate_compress(compressor, data, trial, buffer.data(), trial * 99 / 100) == 0) {
        out = deflateStoredBlocks(data, length, last);
        return true;
    }
    std::size_t produced =
        libdeflate_deflate_compress(compressor, data, length, buffer.data(), buffer.size());
    if (produced == 0)
        return false;
    if (trial == length && produced * 100 >= trial * 99) {
        out = deflateStoredBlocks(data, length, last);
        return true;
    }
    if (!last) {
        if (!walker->leaveOpen(buffer, produced, length))
            return false;
        produced = buffer.size();
    }
    out = QByteArray(reinterpret_cast<const char *>(buffer.data()), static_cast<int>(produced));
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
