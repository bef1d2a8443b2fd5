#include "../shared/EngineTestSupport.h"
#include "ChunkDeflater.h"

#include <gtest/gtest.h>

#include <set>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// The whole of a raw deflate stream inflated; false unless the stream ends exactly at its last byte.
bool inflateWhole(const QByteArray &stream, std::size_t expectedLength, QByteArray &out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out = QByteArray(static_cast<int>(expectedLength) + 1, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    out.truncate(static_cast<int>(z.total_out));
    inflateEnd(&z);
    return whole;
}

const std::uint8_t *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const std::uint8_t *>(data.constData());
}

} // namespace

// Pieces deflated on their own and joined must form one stream. A piece other than the last ends in an
// empty stored block whose header either fits the zero padding after libdeflate's last block (4 bytes
// more) or needs a byte of its own (5 more); pieces of many lengths meet both, and a stored piece (noise,
// longer than one stored block), a piece too small to shrink and an empty piece sit between them.
TEST(ChunkDeflater, PiecesDeflatedOnTheirOwnJoinIntoOneStream)
{
    struct Piece
    {
        QByteArray data;
        bool deflated;
    };
    std::vector<Piece> pieces;
    for (int i = 0; i < 40; ++i)
        pieces.push_back({logText(3000 + 997 * i).mid(i * 13), true});
    pieces.insert(pieces.begin() + 5, {randomBytes(70000), false});
    pieces.insert(pieces.begin() + 9, {QByteArray("tiny"), false});
    pieces.insert(pieces.begin() + 12, {QByteArray(), false});
    pieces.push_back({logText(2 * 1024 * 1024), true}); // the last: a final block of libdeflate's own

    ChunkDeflater deflater(6);
    ASSERT_TRUE(deflater.usable());
    libdeflate_compressor *plain = libdeflate_alloc_compressor(6);
    std::vector<std::uint8_t> plainOut(4 * 1024 * 1024);
    QByteArray joined;
    QByteArray whole;
    std::set<std::size_t> openings;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const QByteArray &piece = pieces[i].data;
        const bool last = i + 1 == pieces.size();
        QByteArray out;
        ASSERT_TRUE(deflater.deflate(bytesOf(piece), static_cast<std::size_t>(piece.size()), last, out)) << i;
        joined += out;
        whole += piece;
        if (!pieces[i].deflated) {
            EXPECT_EQ(out, deflateStoredBlocks(bytesOf(piece), static_cast<std::size_t>(piece.size()), false))
                << i;
            continue;
        }
        const std::size_t closed = libdeflate_deflate_compress(
            plain, bytesOf(piece), static_cast<std::size_t>(piece.size()), plainOut.data(), plainOut.size());
        if (!last)
            openings.insert(static_cast<std::size_t>(out.size()) - closed);
    }
    libdeflate_free_compressor(plain);

    EXPECT_EQ(openings, (std::set<std::size_t>{4, 5}));
    QByteArray back;
    ASSERT_TRUE(inflateWhole(joined, static_cast<std::size_t>(whole.size()), back));
    EXPECT_EQ(back.size(), whole.size());
    EXPECT_TRUE(back == whole);
}

TEST(ChunkDeflater, ALastPieceEndsTheStreamAndAnotherDoesNot)
{
    const QByteArray text = logText(100 * 1024);
    for (const bool last : {true, false}) {
        ChunkDeflater deflater(6);
        QByteArray out;
        ASSERT_TRUE(deflater.deflate(bytesOf(text), static_cast<std::size_t>(text.size()), last, out));
        QByteArray back;
        EXPECT_EQ(inflateWhole(out, static_cast<std::size_t>(text.size()), back), last);
        EXPECT_TRUE(back == text) << last;
    }
}
