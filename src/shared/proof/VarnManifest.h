#pragma once
// The manifest of a folder backup: every file it holds with its name bytes, size, modification time,
// permissions and XXH3-128 content hash, in the file ".varn-manifest" at the backup's top, which no item
// of a backup can be called. The last line holds the hash of everything above it, so that damage to the
// manifest itself is found.
//
//   varn-manifest 1 xxh3-128
//   <hash> <size> <modified ns since 1970> <mode, octal> <name>
//   end <hash of the lines above>
//
// A name is the path below the backup with "/" between its names; a byte that is not part of valid
// UTF-8, a control character, a space and "%" are written as "%XX", so every name, also one that is not
// valid text, is kept exactly.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VarnManifestEntry
{
    std::string name; // path bytes below the backup (platform::relativePathBytes)
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint32_t mode = 0; // permission bits (Linux), kept attributes (Windows)
    std::string hash;       // XXH3-128, 32 hex digits
};

namespace varnmanifest {

inline const QString kFileName = QStringLiteral(".varn-manifest");

std::string escapeName(const std::string &bytes);
// False when text is not an escaped name.
bool unescapeName(const std::string &text, std::string &bytes);

// The whole manifest file for entries.
std::string format(const std::vector<VarnManifestEntry> &entries);
// Reads the entries back from a manifest file's text; false (and why) when it is damaged.
bool parse(const std::string &text, std::vector<VarnManifestEntry> &entries, QString &problem);

// The same for a manifest read where time counts: its lines cut into parts (about the same length, in
// their order) that are read on threads of their own; take(part, entries) gets each part's entries on
// that part's thread, also when another part turns out damaged (then false, and why).
using PartTaker = std::function<void(std::size_t part, std::vector<VarnManifestEntry> &&entries)>;
bool parseInParts(const std::string &text, std::size_t parts, const PartTaker &take, QString &problem);

enum class ReadOutcome
{
    Missing, // a backup made before backups carried a manifest
    Damaged,
    Read
};
// The manifest of the backup at backupPath.
ReadOutcome read(const QString &backupPath, std::vector<VarnManifestEntry> &entries, QString &problem);
ReadOutcome readInParts(const QString &backupPath, std::size_t parts, const PartTaker &take,
                        QString &problem);
// Writes the manifest into the backup at backupPath and flushes it to the disk.
bool write(const QString &backupPath, const std::vector<VarnManifestEntry> &entries, QString &failure);

} // namespace varnmanifest
