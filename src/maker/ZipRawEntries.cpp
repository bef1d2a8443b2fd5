/*
 * Finds where each entry's compressed bytes start in a zip archive without going through libzip.
 * The constructor opens the file and walks the central directory once: findDirectory gives its
 * span, DirectoryBlocks serves its bytes, and takeZip64Values widens fields that were too small.
 * What remains is a list of header offsets and compressed sizes, in directory order. locate then
 * turns an index into a file offset by reading the entry's local header, and read fetches bytes
 * from there. Both are const and keep their working data in locals.
 */
#include "ZipRawEntries.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kEnd64Locator = 0x07064b50;
constexpr std::uint32_t kEnd64 = 0x06064b50;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kMaxComment = 0xffff;
constexpr std::size_t kDirectoryBlock = 1 << 20;

// Goes from the highest byte down, so the result depends neither on the host's byte order nor on
// alignment: the bytes 50 4b 05 06 give 0x06054b50, which is kEnd.
std::uint64_t little(const unsigned char *at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// Where the central directory lies and how many entries it lists.
struct DirectorySpan
{
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// Reads the end record (and its Zip64 form when a value overflows it); false when there is none or the
// directory it names does not lie inside the file.
bool findDirectory(const platform::PositionalFile &file, DirectorySpan &directory)
{
    const std::uint64_t size = file.size();
    if (size < kEndSize)
        return false;
    // The end record is the last one whose comment reaches exactly to the end of the file.
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
    std::vector<unsigned char> tail(tailSize);
    const std::uint64_t tailStart = size - tailSize;
    platform::NativeError error;
    if (file.readAt(tailStart, tail.data(), tailSize, error) != static_cast<std::int64_t>(tailSize))
        return false;
    // Starts one past the last place where a whole end record fits, because the loop condition
    // decrements before the body runs. In a 22-byte file it starts at 1 and tests only position 0.
    // A search that fails wraps end around, so found tells the outcome, not end.
    std::size_t end = tailSize - kEndSize + 1;
    bool found = false;
    while (end-- > 0) {
        const unsigned char *at = tail.data() + end;
        // The signature can also turn up by chance inside a comment. It counts only when the 22
        // bytes of the record plus the comment length it states end exactly at the end of the
        // tail.
        if (little(at, 4) == kEnd && end + kEndSize + little(at + 20, 2) == tailSize) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    const unsigned char *record = tail.data() + end;
    directory.count = little(record + 10, 2);
    directory.size = little(record + 12, 4);
    directory.offset = little(record + 16, 4);
    if (directory.count == 0xffff || directory.size == 0xffffffff || directory.offset == 0xffffffff) {
        const std::uint64_t endAt = tailStart + end;
        unsigned char locator[kEnd64LocatorSize];
        unsigned char end64[kEnd64Size];
        // Each test depends on the one before it: the first keeps the subtraction from wrapping
        // below zero, and the locator's signature is checked before its bytes 8 to 15 are used as
        // the offset of the Zip64 record.
        if (endAt < kEnd64LocatorSize ||
            file.readAt(endAt - kEnd64LocatorSize, locator, sizeof locator, error) != sizeof locator ||
            little(locator, 4) != kEnd64Locator ||
            file.readAt(little(locator + 8, 8), end64, sizeof end64, error) != sizeof end64 ||
            little(end64, 4) != kEnd64)
            return false;
        directory.count = little(end64 + 32, 8);
        directory.size = little(end64 + 40, 8);
        directory.offset = little(end64 + 48, 8);
    }
    // The offset is tested first so that the subtraction cannot wrap, and nothing is added that
    // could overflow. In a file of 100 bytes, offset 90 with size 20 fails because 20 is more than
    // the 10 left.
    return directory.offset <= size && directory.size <= size - directory.offset;
}

// The directory, read in blocks: the directory of a million files is some 100 MB.
class DirectoryBlocks
{
public:
    DirectoryBlocks(const platform::PositionalFile &file, const DirectorySpan &directory)
        : file(file), directory(directory)
    {
    }

    // length bytes at offset at of the directory; null when they are not all there.
    const unsigned char *bytesAt(std::uint64_t at, std::size_t length)
    {
        // A hit returns a pointer into the current block, which holds only until a later call has
        // to read another one.
        if (at >= blockStart && at - blockStart + length <= block.size())
            return block.data() + (at - blockStart);
        if (at > directory.size || length > directory.size - at)
            return nullptr;
        // The new block starts at the requested byte, so a header cut by the end of the old block
        // is read again in one piece. The block is at least length long, as the check above
        // ensured that many bytes remain, and it stops at the directory's end.
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(length, kDirectoryBlock), directory.size - at));
        block.resize(take);
        blockStart = at;
        if (file.readAt(directory.offset + at, block.data(), take, error) !=
            static_cast<std::int64_t>(take)) {
            // An empty block cannot satisfy the test at the top, so a later call does not take the
            // bytes of a failed read for directory data.
            block.clear();
            return nullptr;
        }
        return block.data();
    }

private:
    const platform::PositionalFile &file;
    const DirectorySpan &directory;
    std::vector<unsigned char> block;
    std::uint64_t blockStart = 0; // where block[0] is in the directory
    platform::NativeError error;
};

// Values too large for their field are in the Zip64 field, in this order, only those that are. False
// when the extra fields are malformed.
bool takeZip64Values(const unsigned char *extra, std::size_t extraLength, std::uint64_t &uncompressed,
                     std::uint64_t &compressedSize, std::uint64_t &headerOffset)
{
    for (std::size_t field = 0; field + 4 <= extraLength;) {
        const std::size_t fieldLength = little(extra + field + 2, 2);
        if (field + 4 + fieldLength > extraLength)
            return false;
        if (little(extra + field, 2) == kZip64Field) {
            const unsigned char *value = extra + field + 4;
            const unsigned char *valueEnd = value + fieldLength;
            for (std::uint64_t *wide : {&uncompressed, &compressedSize, &headerOffset}) {
                // Only a field at its maximum has a value here. With uncompressed and headerOffset
                // at 0xffffffff and compressedSize at 500, the first 8 bytes are the uncompressed
                // size and the next 8 the header offset.
                if (*wide != 0xffffffff)
                    continue;
                if (valueEnd - value < 8)
                    return false;
                *wide = little(value, 8);
                value += 8;
            }
        }
        field += 4 + fieldLength;
    }
    return true;
}

} // namespace

ZipRawEntries::ZipRawEntries(const QString &path)
{
    platform::NativeError error;
    // When readDirectory stops halfway, entries keeps what was read so far; usable stays false,
    // and both isUsable and locate refuse the list.
    usable = file.open(platform::nativePath(path.toStdWString()), error) && readDirectory();
}

bool ZipRawEntries::readDirectory()
{
    DirectorySpan directory;
    if (!findDirectory(file, directory))
        return false;
    DirectoryBlocks blocks(file, directory);
    // The count comes from the file and may be far too large. An entry takes at least 46 bytes, so
    // a directory of 4600 bytes reserves room for 100 entries at most, whatever count it states.
    entries.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(directory.count, directory.size / kCentralHeaderSize)));
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        const unsigned char *header = blocks.bytesAt(at, kCentralHeaderSize);
        if (!header || little(header, 4) != kCentralHeader)
            return false;
        Entry entry;
        // The uncompressed size is not stored, but takeZip64Values needs it: when it is at its
        // maximum, its 8 bytes come before the other two values and have to be stepped over.
        std::uint64_t uncompressed = little(header + 24, 4);
        entry.compressedSize = little(header + 20, 4);
        entry.headerOffset = little(header + 42, 4);
        const std::size_t nameLength = little(header + 28, 2);
        const std::size_t extraLength = little(header + 30, 2);
        const std::size_t commentLength = little(header + 32, 2);
        const std::size_t length = kCentralHeaderSize + nameLength + extraLength + commentLength;
        // The fixed part had to be read first to learn the full length. This call may replace the
        // block, so header is assigned anew and the old pointer is no longer used.
        header = blocks.bytesAt(at, length);
        if (!header || !takeZip64Values(header + kCentralHeaderSize + nameLength, extraLength, uncompressed,
                                        entry.compressedSize, entry.headerOffset))
            return false;
        entries.push_back(entry);
        at += length;
    }
    return true;
}

// The size comparison guards against an index that means a different entry here than it does to
// the caller. start may be written even when the result is false, so it counts only after true.
bool ZipRawEntries::locate(std::uint64_t index, std::uint64_t compressedSize, std::uint64_t &start) const
{
    if (!usable || index >= entries.size() || entries[index].compressedSize != compressedSize)
        return false;
    const Entry &entry = entries[index];
    unsigned char header[kLocalHeaderSize];
    platform::NativeError error;
    if (file.readAt(entry.headerOffset, header, sizeof header, error) != sizeof header ||
        little(header, 4) != kLocalHeader)
        return false;
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the one in the central directory. A header at 1000 with an 8-byte name and 20
    // extra bytes puts the data at 1058.
    start = entry.headerOffset + kLocalHeaderSize + little(header + 26, 2) + little(header + 28, 2);
    return start <= file.size() && compressedSize <= file.size() - start;
}

// A short count or 0 is passed on without setting problem; the caller decides whether the data
// ended too early.
std::int64_t ZipRawEntries::read(std::uint64_t offset, char *buffer, std::size_t count,
                                 QString &problem) const
{
    platform::NativeError error;
    const std::int64_t got = file.readAt(offset, buffer, count, error);
    if (got < 0)
        problem = QStringLiteral("cannot be read: ") + QString::fromStdString(error.text);
    return got;
}
