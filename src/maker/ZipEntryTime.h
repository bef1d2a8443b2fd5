#pragma once
// Modification times of archive entries beyond the zip header's own time, which has a grain of two
// seconds and no time zone, too coarse to tell whether a file changed since it was archived: to 100 ns in
// the NTFS extra field (0x000a, read by 7-Zip and Windows tools), and to the second in the extended
// timestamp field (0x5455, which Info-ZIP's unzip restores on Unix).

#include <QByteArray>
#include <QFileInfo>

#include <cstdint>
#include <ctime>

namespace zipentrytime {

constexpr std::uint16_t kNtfsFieldId = 0x000a;
constexpr std::uint16_t kExtendedTimestampFieldId = 0x5455;
constexpr std::int64_t kTicksPerSecond = 10000000;

// The file's modification time in 100 ns ticks since 1601-01-01 UTC (Windows' file time), as precise as
// the system reports it; 0 when it cannot be read.
std::int64_t modificationTicks(const QFileInfo &file);
// The same moment in whole seconds since 1970 (rounded down), for the zip header's own time.
std::time_t secondsSinceEpoch(std::int64_t ticks);
// Ticks of a moment given in milliseconds since 1970.
std::int64_t ticksOfMsecsSinceEpoch(std::int64_t msecs);
// Ticks of a moment given in nanoseconds since 1970 (rounded down, as modificationTicks does).
std::int64_t ticksOfNanosecondsSinceEpoch(std::int64_t nanoseconds);

// The body of an NTFS extra field (without its id and length) that records ticks as the modification,
// access and creation time.
QByteArray ntfsField(std::int64_t ticks);
// The body of an extended timestamp field that records the modification time (seconds since 1970, UTC).
QByteArray extendedTimestampField(std::int64_t ticks);
// The modification time recorded in the body of an NTFS extra field; -1 when it holds none.
std::int64_t ticksOfNtfsField(const std::uint8_t *body, std::uint16_t length);

} // namespace zipentrytime
