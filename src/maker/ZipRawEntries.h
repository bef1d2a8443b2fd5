#pragma once
// Where each entry's compressed bytes lie in an archive file, read from its central directory, and reads
// of those bytes at their offsets. Any number of threads read at once, each at its own entry: no archive
// object to take turns with, and no second CRC of stored entries (libzip sums a stored entry's bytes
// itself even when they are read as they are, while our check sums them anyway).
//
// An archive whose directory this does not understand, or which does not list the entries the way
// libzip does, is not used (isUsable() is false) and the caller reads through libzip as before. The
// directory is read in large blocks: made before libzip opens the archive, this object leaves the
// directory in the system's cache for libzip, which reads it in small steps that would each wait for
// the device.

#include "PositionalFile.h"

#include <QString>

#include <cstdint>
#include <vector>

class ZipRawEntries
{
public:
    // Opens path and reads its central directory.
    explicit ZipRawEntries(const QString &path);

    // expectedCount: the number of entries libzip found.
    bool isUsable(std::uint64_t expectedCount) const { return usable && entries.size() == expectedCount; }

    // The span of entry index's compressed bytes, found through its local header, when the central
    // directory records compressedSize for it (the same count libzip read); false otherwise.
    bool locate(std::uint64_t index, std::uint64_t compressedSize, std::uint64_t &start) const;
    // Reads up to count bytes at offset; -1 with problem set when the system fails the read.
    std::int64_t read(std::uint64_t offset, char *buffer, std::size_t count, QString &problem) const;

private:
    struct Entry
    {
        std::uint64_t headerOffset = 0;
        std::uint64_t compressedSize = 0;
    };
    bool readDirectory();

    platform::PositionalFile file;
    std::vector<Entry> entries;
    bool usable = false;
};
