#pragma once
// An earlier archive of the same items, whose entries stand in for files that have not changed since:
// their compressed bytes are copied as they are instead of being compressed again. An entry stands in
// only when its file has the size and the precise modification time recorded with it, the file was not
// modified shortly before the earlier archive was begun, and the entry's data inflates to bytes with
// its stored CRC (checked while it is copied: an entry found damaged is left to a fresh compression).

#include "ZipReusePipeline.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include <zip.h>

class ZipPreviousArchive
{
public:
    struct File
    {
        QByteArray name; // entry name, UTF-8
        std::uint64_t size = 0;
        std::int64_t modified = 0; // 100 ns ticks, as zipentrytime counts them
        bool reusable = true;      // false when the name may stand for another file than last time
    };

    // Opens the archive at path; without a readable archive nothing stands in for anything.
    ZipPreviousArchive(const QString &path, const QDateTime &begunAt);
    ~ZipPreviousArchive();
    ZipPreviousArchive(const ZipPreviousArchive &) = delete;
    ZipPreviousArchive &operator=(const ZipPreviousArchive &) = delete;

    // For each file, the index of the earlier entry recorded with its name, size and time, or -1.
    // An entry found damaged before is never a candidate again.
    std::vector<zip_int64_t> candidates(const std::vector<File> &files) const;
    // Copies the given entries, in this order, on threadCount threads, reading ahead within budget; the
    // archive serves no one else until the pipeline is gone.
    std::unique_ptr<ZipReusePipeline> startCopy(const std::vector<zip_int64_t> &indices, unsigned threadCount,
                                                WorkAheadBudget &budget);
    // The entry's data is damaged: the file it stood for is compressed afresh from now on.
    void markDamaged(zip_int64_t index) { damaged.insert(index); }
    // The entry's name, UTF-8.
    QByteArray name(zip_int64_t index) const;

private:
    bool candidate(const File &file, zip_int64_t index) const;

    QString path;
    QDateTime begunAt;
    zip_t *archive = nullptr;
    std::unique_ptr<ZipRawEntries> raw; // the entries' bytes at their offsets, for the copy threads
    std::unordered_set<zip_int64_t> damaged;
};
