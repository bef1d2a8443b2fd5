#pragma once
// Deflates the pieces of one archive entry on their own, so that pieces deflated side by side, joined in
// order, form the entry's one deflate stream. libdeflate deflates a whole buffer at a time and always
// closes its stream with a final block; a piece other than the last gets that block's final mark taken
// away and an empty stored block after it (the byte boundary zlib's sync flush leaves), so that the next
// piece's blocks follow on.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

class ChunkDeflater
{
public:
    explicit ChunkDeflater(int level);
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater &) = delete;
    ChunkDeflater &operator=(const ChunkDeflater &) = delete;

    // False when the engine could not be set up (no memory).
    bool usable() const;

    // The deflate data of length bytes at data, ending the stream when last. Data whose first bytes do
    // not shrink (already compressed or encrypted) goes in as stored blocks, which costs only a copy.
    // False when the data could not be deflated.
    bool deflate(const std::uint8_t *data, std::size_t length, bool last, QByteArray &out);

private:
    struct Walker;

    libdeflate_compressor *compressor = nullptr;
    std::unique_ptr<Walker> walker;
    std::vector<std::uint8_t> trialBuffer;
};

// length bytes at data as deflate stored blocks; the last block ends the stream when final.
QByteArray deflateStoredBlocks(const std::uint8_t *data, std::size_t length, bool final);
