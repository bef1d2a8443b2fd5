// The archive writer's two pipelines share one work-ahead budget. Whatever the budget, the writer gets
// every entry whole and in its order: the piece it waits for is always let through, so neither pipeline
// can hold the budget while the writer waits for the other.

#include "../shared/EngineTestSupport.h"
#include "WorkAheadBudget.h"
#include "ZipDeflatePipeline.h"
#include "ZipReusePipeline.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

namespace {

QByteArray inflateRaw(const QByteArray &deflated, int size)
{
    QByteArray out(size, '\0');
    z_stream stream{};
    inflateInit2(&stream, -15);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.constData()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result == Z_STREAM_END && stream.total_out == static_cast<uLong>(size) ? out : QByteArray();
}

template <typename Pipeline> QByteArray readAll(Pipeline &pipeline, std::size_t at)
{
    QByteArray out;
    char block[8192];
    for (;;) {
        const std::int64_t got = pipeline.read(at, block, sizeof block);
        if (got < 0)
            return QByteArray("failed");
        if (got == 0)
            return out;
        out.append(block, static_cast<int>(got));
    }
}

struct EarlierEntry
{
    const char *name;
    QByteArray data;
    zip_int32_t method;
};

TEST(WorkAheadBudget, BothPipelinesHandOverEveryEntryInTheWritersOrderOnABudgetSmallerThanAChunk)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    // Entries of an earlier archive, stored and deflated, several of them larger than a read-ahead piece.
    const std::vector<EarlierEntry> earlierEntries = {
        {"stored.bin", randomBytes(2 * 1024 * 1024 + 5), ZIP_CM_STORE},
        {"long.log", logText(6 * 1024 * 1024 + 3), ZIP_CM_DEFLATE},
        {"small.log", logText(900), ZIP_CM_DEFLATE},
    };
    const QByteArray earlierPath = QFile::encodeName(root.filePath(QStringLiteral("earlier.zip")));
    {
        int error = 0;
        zip_t *made = zip_open(earlierPath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(made, nullptr);
        for (const EarlierEntry &entry : earlierEntries) {
            zip_source_t *source = zip_source_buffer(made, entry.data.constData(),
                                                     static_cast<zip_uint64_t>(entry.data.size()), 0);
            const zip_int64_t index = zip_file_add(made, entry.name, source, 0);
            ASSERT_GE(index, 0);
            ASSERT_EQ(zip_set_file_compression(made, static_cast<zip_uint64_t>(index), entry.method, 6), 0);
        }
        ASSERT_EQ(zip_close(made), 0);
    }

    // Files to compress afresh: more chunks than decide how a file is stored, one chunk, noise.
    const std::vector<QByteArray> freshData = {logText(10 * 1024 * 1024 + 11), logText(70 * 1024),
                                               randomBytes(3 * 1024 * 1024)};
    std::vector<ZipDeflatePipeline::Input> inputs;
    for (std::size_t i = 0; i < freshData.size(); ++i) {
        const QString path = root.filePath(QStringLiteral("fresh%1").arg(i));
        ASSERT_TRUE(writeBytes(path, freshData[i]));
        inputs.push_back({path, static_cast<std::uint64_t>(freshData[i].size())});
    }

    int error = 0;
    zip_t *earlier = zip_open(earlierPath.constData(), ZIP_RDONLY, &error);
    ASSERT_NE(earlier, nullptr);
    std::vector<ZipReusePipeline::Entry> entries;
    std::vector<QByteArray> rawBytes; // what each entry holds, as an independent read gives it
    for (zip_int64_t i = 0; i < static_cast<zip_int64_t>(earlierEntries.size()); ++i) {
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(earlier, static_cast<zip_uint64_t>(i), 0, &stat), 0);
        ZipReusePipeline::Entry entry;
        entry.index = i;
        entry.recorded = {static_cast<zip_int32_t>(stat.comp_method), stat.size, stat.crc, stat.comp_size};
        entries.push_back(entry);
        QByteArray raw(static_cast<int>(stat.comp_size), '\0');
        zip_file_t *file = zip_fopen_index(earlier, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(zip_fread(file, raw.data(), stat.comp_size), static_cast<zip_int64_t>(stat.comp_size));
        zip_fclose(file);
        rawBytes.push_back(raw);
    }

    {
        WorkAheadBudget budget(1);
        ZipDeflatePipeline fresh(inputs, 6, 4, budget);
        ZipReusePipeline copied(earlier, entries, 4, budget);
        // The writer's order switches between the pipelines, each side with more to hand over than
        // the budget holds.
        const std::vector<std::pair<bool, std::size_t>> order = {{true, 0},  {false, 0}, {true, 1},
                                                                 {false, 1}, {false, 2}, {true, 2}};
        for (const auto &[reused, at] : order) {
            const QByteArray got = reused ? readAll(copied, at) : readAll(fresh, at);
            if (reused) {
                EXPECT_EQ(got, rawBytes[at]) << earlierEntries[at].name;
                EXPECT_EQ(copied.rawHash(at), ZipEntryCheck::hashOf(got.constData(), got.size()));
            } else {
                const QByteArray data = fresh.isStored(at) ? got : inflateRaw(got, freshData[at].size());
                EXPECT_EQ(data, freshData[at]) << "fresh file " << at;
                EXPECT_EQ(fresh.crc(at), crc32(0, reinterpret_cast<const Bytef *>(freshData[at].constData()),
                                               static_cast<uInt>(freshData[at].size())));
            }
        }
        EXPECT_TRUE(fresh.isStored(2)) << "noise does not shrink";
        EXPECT_FALSE(copied.foundDamage());
    }
    zip_discard(earlier);
}

} // namespace
