#pragma once
// An earlier archive of the same items, whose entries stand in for files that have not changed since:
// their compressed bytes are copied as they are instead of being compressed again. An entry stands in
// only when its file has the size and the precise modification time recorded with it, the file was not
// modified shortly before the earlier archive was begun, and the entry's data inflates to bytes with
// its stored CRC.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <unordered_map>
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
    std::vector<zip_int64_t> candidates(const std::vector<File> &files) const;
    // Inflates the data of each candidate on threadCount threads and sets it to -1 unless it is sound.
    // An entry is checked once: an archive written again (a file went) asks again for the same entries.
    void check(std::vector<zip_int64_t> &found, const std::vector<File> &files, unsigned threadCount);

    // The compressed bytes of the earlier entry, as a source for an entry of target, and its method.
    zip_source_t *rawSource(zip_t *target, zip_int64_t index) const;
    zip_int32_t method(zip_int64_t index) const;

private:
    bool candidate(const File &file, zip_int64_t index) const;

    QString path;
    QDateTime begunAt;
    zip_t *archive = nullptr;
    std::unordered_map<zip_int64_t, bool> checked; // entry index: sound
};
