#pragma once
// The libzip sources of file entries whose data is handed over by the archive writer's own pipelines:
// compressed here (ZipDeflatePipeline) or copied from an earlier archive (ZipReusePipeline).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

#include <zip.h>

class ZipDeflatePipeline;

// How a source gets its entry's data: read(buffer, length) hands over the next bytes, 0 at the end, -1 on
// failure; describe(stat, complete) fills in what is known of the entry before its data was read
// (complete false) and afterwards.
struct ZipEntryData
{
    std::function<std::int64_t(void *buffer, std::uint64_t length)> read;
    std::function<void(zip_stat_t &stat, bool complete)> describe;
};

// A source over data; null when libzip cannot make one. The source belongs to archive (freed with it or
// with the entry).
zip_source_t *createDataSource(zip_t *archive, ZipEntryData data);

// A source for input `index` of pipeline, listed with listedSize bytes and modified at `modified`.
zip_source_t *createEntrySource(zip_t *archive, ZipDeflatePipeline &pipeline, std::size_t index,
                                std::uint64_t listedSize, std::time_t modified);
