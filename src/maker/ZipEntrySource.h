#pragma once
// The libzip source of one file entry compressed here: its data comes from a ZipDeflatePipeline, and its
// sizes and checksum are known once that data has been read.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <zip.h>

class ZipDeflatePipeline;

// A source for input `index` of pipeline, listed with listedSize bytes and modified at `modified`; null
// when libzip cannot make one. The source belongs to archive (freed with it or with the entry).
zip_source_t *createEntrySource(zip_t *archive, ZipDeflatePipeline &pipeline, std::size_t index,
                                std::uint64_t listedSize, std::time_t modified);
