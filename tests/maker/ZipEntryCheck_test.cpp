// The check of an entry's compressed bytes finds every kind of damage, whether the bytes come in one
// piece (inflated in one go) or in many (inflated as they come), and hands on no byte beyond the size
// the entry declares.

#include "../shared/EngineTestSupport.h"
#include "ZipEntryCheck.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// data as a raw deflate stream, as a zip entry holds it.
QByteArray deflated(const QByteArray &data)
{
    // Zeroing the struct leaves the allocator callbacks null, so zlib uses its own. The negative
    // window bits, -15, ask for raw deflate with a 32 KiB window and no zlib header or checksum
    // trailer.
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after deflateInit2 because it depends on the settings chosen there.
    // With that much room, a single call with Z_FINISH can write the whole stream.
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the unused zero bytes, which would otherwise count as data after the end of the
    // stream.
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

struct Outcome
{
    bool sound;
    QString problem;
    // Whatever reached the callback, including bytes handed on before a failure was found.
    QByteArray delivered;
};

// Checks bytes against recorded, handed in pieces of `piece` bytes (0: in one piece).
Outcome check(const QByteArray &bytes, const ZipEntryCheck::Recorded &recorded, int piece)
{
    ZipEntryCheck checker;
    Outcome outcome;
    checker.begin(recorded, ZipEntryCheck::Inflate, [&](const char *data, std::size_t size) {
        outcome.delivered.append(data, static_cast<int>(size));
        return true;
    });
    bool going = true;
    // An empty input would give a step of 0; the lower limit of 1 keeps the step positive, though
    // the loop then never runs.
    const int step = piece > 0 ? piece : std::max(1, bytes.size());
    // Stops at the first piece that add refuses. The last piece may be shorter: 10000 bytes in
    // steps of 4096 go in as 4096, 4096 and 1808.
    for (int at = 0; going && at < bytes.size(); at += step)
        going =
            checker.add(bytes.constData() + at, static_cast<std::size_t>(std::min(step, bytes.size() - at)));
    // finish is called only when add accepted all the pieces, so a refusal is enough to make the
    // outcome unsound. The problem is read afterwards, since some damage, such as too little data,
    // shows only at the end.
    outcome.sound = going && checker.finish();
    outcome.problem = checker.problem();
    return outcome;
}

TEST(ZipEntryCheck, FindsEveryKindOfDamageInOnePieceAndInMany)
{
    const QByteArray data = logText(300 * 1024);
    const QByteArray stream = deflated(data);
    // The CRC covers the uncompressed data, as a zip directory records it, not the deflated
    // stream.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(data.constData()), static_cast<uInt>(data.size())));
    QByteArray flipped = stream;
    // A flipped bit may break the stream's coding or merely change what it inflates to, so the
    // table accepts any reason for this case.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x04);
    const QByteArray stored = randomBytes(70 * 1024);
    const auto storedCrc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(stored.constData()), static_cast<uInt>(stored.size())));
    QByteArray storedFlipped = stored;
    // The length stays the same, so only the CRC can tell this copy from the original.
    storedFlipped[100] = static_cast<char>(storedFlipped[100] ^ 0x01);

    struct Case
    {
        const char *what;
        QByteArray bytes;
        ZipEntryCheck::Recorded recorded;
        const char *problem; // null: sound; what the reason says, "" for any reason
    };
    // The compressed size is taken from the bytes actually passed, so a shortened or lengthened
    // stream agrees with its record and the damage has to be found in the stream itself. Inside
    // this test the name hides zlib's function.
    const auto deflate = [&](std::uint64_t size, std::uint32_t sum, const QByteArray &bytes) {
        return ZipEntryCheck::Recorded{ZIP_CM_DEFLATE, size, sum, static_cast<std::uint64_t>(bytes.size())};
    };
    const std::uint64_t size = static_cast<std::uint64_t>(data.size());
    const Case cases[] = {
        {"sound deflated", stream, deflate(size, crc, stream), nullptr},
        {"one bit flipped", flipped, deflate(size, crc, flipped), ""},
        {"another CRC recorded", stream, deflate(size, crc ^ 1, stream), "CRC"},
        {"cut short", stream.left(stream.size() - 10), deflate(size, crc, stream.left(stream.size() - 10)),
         ""},
        {"bytes after the stream", stream + "xyz", deflate(size, crc, stream + "xyz"), "after the end"},
        {"more than declared", stream, deflate(1000, crc, stream), "more data than the 1000 bytes"},
        {"less than declared", stream, deflate(size + 1, crc, stream), "instead of"},
        {"sound stored",
         stored,
         {ZIP_CM_STORE, static_cast<std::uint64_t>(stored.size()), storedCrc, 0},
         nullptr},
        {"stored, one bit flipped",
         storedFlipped,
         {ZIP_CM_STORE, static_cast<std::uint64_t>(stored.size()), storedCrc, 0},
         "CRC"},
        {"stored, more than declared", stored, {ZIP_CM_STORE, 1000, storedCrc, 0}, "more data than the 1000"},
    };
    for (const Case &c : cases) {
        for (const int piece : {0, 4096}) {
            SCOPED_TRACE(std::string(c.what) + (piece ? ", in pieces" : ", in one piece"));
            const Outcome outcome = check(c.bytes, c.recorded, piece);
            // Null and "" must stay distinct: every string contains "", so for "" the check below
            // only demands that some problem is reported.
            const bool sound = c.problem == nullptr;
            EXPECT_EQ(outcome.sound, sound) << outcome.problem.toStdString();
            if (!sound)
                EXPECT_TRUE(!outcome.problem.isEmpty() && outcome.problem.contains(QLatin1String(c.problem)))
                    << outcome.problem.toStdString();
            // Holds for damaged entries too: where 1000 bytes are declared, at most 1000 may have
            // been delivered by the time the excess is noticed.
            EXPECT_LE(static_cast<std::uint64_t>(outcome.delivered.size()), c.recorded.size);
            if (sound)
                EXPECT_EQ(outcome.delivered, c.recorded.method == ZIP_CM_STORE ? stored : data);
        }
    }
}

// A copied entry is known by the hash of its compressed bytes, however they were handed in.
TEST(ZipEntryCheck, HashesTheCompressedBytesAsTheyCome)
{
    const QByteArray bytes = randomBytes(100 * 1024 + 7);
    ZipEntryCheck checker;
    // Random bytes recorded as deflated, with zero sizes and CRC, must still be accepted: in this
    // mode neither the stream nor those values are checked, and no callback is needed.
    checker.begin({ZIP_CM_DEFLATE, 0, 0, 0}, ZipEntryCheck::HashRaw);
    // The 102407 bytes go in as 102 pieces of 1000 and one of 407, so the hash has to carry over
    // from call to call.
    for (int at = 0; at < bytes.size(); at += 1000)
        ASSERT_TRUE(
            checker.add(bytes.constData() + at, static_cast<std::size_t>(std::min(1000, bytes.size() - at))));
    ASSERT_TRUE(checker.finish());
    EXPECT_EQ(checker.rawHash(),
              ZipEntryCheck::hashOf(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    QByteArray other = bytes;
    // Writing through the index detaches the copy, so bytes keeps its content and the two hashes
    // differ by one bit of input.
    other[5] = static_cast<char>(other[5] ^ 0x01);
    EXPECT_NE(ZipEntryCheck::hashOf(other.constData(), static_cast<std::size_t>(other.size())),
              checker.rawHash());
}

} // namespace
