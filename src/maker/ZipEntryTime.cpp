/*
 * Converts file times between Unix time and 100 ns ticks counted from 1601, and packs ticks into
 * the bodies of zip extra fields or reads them back. Ticks are the common unit: modificationTicks
 * gets them from a file, and the field writers and secondsSinceEpoch take them. Numbers of several
 * bytes pass through the two little-endian helpers, so the stored bytes do not depend on the
 * machine's byte order.
 */
#include "ZipEntryTime.h"

#include <QDateTime>
#include <QFile>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zipentrytime {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochOffsetSeconds = 11644473600LL;
constexpr std::uint16_t kTimesTag = 0x0001;
constexpr std::uint16_t kTimesLength = 24;

void putLittleEndian(QByteArray &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t littleEndian(const std::uint8_t *data, int bytes)
{
    std::uint64_t value = 0;
    // Starts at the highest byte, so that 18 00 gives 0x0018, which is 24.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | data[i];
    return value;
}

} // namespace

std::int64_t modificationTicks(const QFileInfo &file)
{
#ifndef _WIN32
    struct stat info;
    // stat follows symbolic links, so a link reports the time of the file it points to.
    if (::stat(QFile::encodeName(file.absoluteFilePath()).constData(), &info) != 0)
        return 0;
    return (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kEpochOffsetSeconds) * kTicksPerSecond +
           info.st_mtim.tv_nsec / 100;
#else
    // Qt reports file times to the millisecond, which is as far as a comparison of two backups needs.
    const QDateTime modified = file.lastModified();
    return modified.isValid() ? ticksOfMsecsSinceEpoch(modified.toMSecsSinceEpoch()) : 0;
#endif
}

std::time_t secondsSinceEpoch(std::int64_t ticks)
{
    std::int64_t seconds = ticks / kTicksPerSecond;
    // Division truncates toward zero, so a negative remainder needs one more step down: -1 tick
    // gives 0, then -1 second.
    if (ticks % kTicksPerSecond < 0)
        --seconds;
    return static_cast<std::time_t>(seconds - kEpochOffsetSeconds);
}

std::int64_t ticksOfMsecsSinceEpoch(std::int64_t msecs)
{
    return msecs * (kTicksPerSecond / 1000) + kEpochOffsetSeconds * kTicksPerSecond;
}

std::int64_t ticksOfNanosecondsSinceEpoch(std::int64_t nanoseconds)
{
    std::int64_t ticks = nanoseconds / 100;
    // Rounds down before 1970 as well: -150 ns divides to -1 with remainder -50 and becomes -2
    // ticks.
    if (nanoseconds % 100 < 0)
        --ticks;
    return ticks + kEpochOffsetSeconds * kTicksPerSecond;
}

QByteArray ntfsField(std::int64_t ticks)
{
    QByteArray body;
    putLittleEndian(body, 0, 4); // reserved
    putLittleEndian(body, kTimesTag, 2);
    putLittleEndian(body, kTimesLength, 2);
    // The same moment fills all three times, making the 24 bytes announced above and a body of 32
    // bytes.
    for (int time = 0; time < 3; ++time)
        putLittleEndian(body, static_cast<std::uint64_t>(ticks), 8);
    return body;
}

QByteArray extendedTimestampField(std::int64_t ticks)
{
    constexpr std::uint8_t kModificationTimePresent = 1;
    QByteArray body;
    body.append(static_cast<char>(kModificationTimePresent));
    // Only the low 32 bits are kept; one second before 1970 is stored as FF FF FF FF.
    putLittleEndian(body, static_cast<std::uint32_t>(secondsSinceEpoch(ticks)), 4);
    return body;
}

std::int64_t ticksOfNtfsField(const std::uint8_t *body, std::uint16_t length)
{
    // After 4 reserved bytes come attributes, each a tag, a length and its data.
    for (std::uint32_t at = 4; at + 4 <= length;) {
        const auto tag = static_cast<std::uint16_t>(littleEndian(body + at, 2));
        const auto size = static_cast<std::uint16_t>(littleEndian(body + at + 2, 2));
        at += 4;
        // An attribute that claims more data than the body holds ends the search, so nothing is
        // read past length. In a body of 32 bytes the times start at 8 and 8 + 24 just fits.
        if (at + size > length)
            break;
        // The modification time comes first of the three, so 8 bytes are enough.
        if (tag == kTimesTag && size >= 8)
            return static_cast<std::int64_t>(littleEndian(body + at, 8));
        at += size;
    }
    return -1;
}

} // namespace zipentrytime
