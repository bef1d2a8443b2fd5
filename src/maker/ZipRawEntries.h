#pragma once
// Where each entry's compressed bytes lie in an archive file, read from its central directory, and reads
// of those bytes at their offsets. Any number of threads read at once, each at its own entry: no archive
// object to take turns with, and no second CRC of stored entries (libzip sums a stored entry's bytes
// itself even when they are read as they are, while our check sums them anyway).
//
// An archive whose directory this does not understand, or which does not list the entries the way
// libzip does, is not used (isUsable() is false) and the caller reads through libzip as before.

#include "PositionalFile.h"

#include <QString>

#include <cstdint>
#include <vector>

class ZipRawEntries
{
public:
    // Opens path and reads its central directory; expectedCount is the number of entries libzip found.
    ZipRawEntries(const QString &path, std::uint64_t expectedCount);

    bool isUsable() const { return usable; }

    // Reads the archive's central directory in large blocks and throws the bytes away, so that libzip,
    // which reads it in small steps, finds it in the system's cache instead of waiting for the device at
    // every step. Does nothing with a file that is no archive.
    static void readDirectoryAhead(const QString &path);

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
    struct Directory
    {
        std::uint64_t count = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    // Where the central directory lies, from the end records; false when they cannot be read.
    static bool locateDirectory(const platform::PositionalFile &file, Directory &directory);
    bool readDirectory(std::uint64_t expectedCount);

    platform::PositionalFile file;
    std::vector<Entry> entries;
    bool usable = false;
};
