/*
 * Gathers manifest entries for a backup and saves them sorted by name. The constructor loads an
 * earlier manifest, if one is given, into the tables of base; linkable() then finds the entry of
 * an unchanged file there, whose hash addLinked() takes over without reading the file. addCopied()
 * and addByReading() record fresh hashes, and all three append through add(), which locks. write()
 * sorts entries without that lock, so it has to run after the last add has returned.
 */
#include "VarnManifestRecorder.h"

#include "NativeFileContent.h"
#include "VarnContentHash.h"
#include "VarnNativePath.h"

#include <algorithm>
#include <atomic>

VarnManifestRecorder::VarnManifestRecorder(const QString &root, const QString &baseRoot,
                                           std::unordered_set<std::string> damaged)
    : rootText(root), root(native(root)), damaged(std::move(damaged))
{
    if (baseRoot.isEmpty())
        return;
    // A large server's manifest has a line for every file: it is read in a few parts at once, each
    // into a table of its own. The name is the key; the entry itself serves a link with all but its name.
    QString problem;
    std::atomic<std::size_t> lines{0};
    // Sized before reading starts: each part fills only its own table, so the tables need no lock,
    // and the vector cannot reallocate under a running part.
    base.resize(kReadingParts);
    const varnmanifest::PartTaker take = [&](std::size_t part, std::vector<VarnManifestEntry> &&earlier) {
        auto &table = base[part];
        table.reserve(earlier.size());
        for (VarnManifestEntry &entry : earlier) {
            // Taken out before the entry is moved into the table, so the stored entry's own name
            // must not be used; addLinked() gets the name separately.
            std::string name = std::move(entry.name);
            table.emplace(std::move(name), std::move(entry));
        }
        lines += earlier.size();
    };
    const varnmanifest::ReadOutcome outcome =
        varnmanifest::readInParts(baseRoot, kReadingParts, take, problem);
    // A read that fails midway may have filled some tables; emptied, they make linkable() return
    // null for every name.
    if (outcome != varnmanifest::ReadOutcome::Read)
        base.clear();
    switch (outcome) {
    case varnmanifest::ReadOutcome::Missing:
        // Made before backups carried a manifest: its files have no hash to take over.
        baseNote = QStringLiteral("%1 has no manifest, every file is copied").arg(baseRoot);
        return;
    case varnmanifest::ReadOutcome::Damaged:
        baseNote = QStringLiteral("the manifest of %1 is %2, every file is copied").arg(baseRoot, problem);
        return;
    case varnmanifest::ReadOutcome::Read:
        break;
    }
    entries.reserve(lines);
}

std::string VarnManifestRecorder::relative(const platform::NativeString &path,
                                           const platform::NativeString &under) const
{
    // With under "/srv/a", "/srv/a/b.txt" gives "b.txt"; under itself gives an empty name, which
    // linkable() refuses.
    if (under.empty() || path.size() <= under.size() + 1 || path.compare(0, under.size(), under) != 0)
        return {};
    return platform::relativePathBytes(path.substr(under.size() + 1));
}

const VarnManifestEntry *VarnManifestRecorder::linkable(const std::string &name,
                                                        const platform::EntryStatus &status) const
{
    if (name.empty() || damaged.count(name))
        return nullptr;
    const VarnManifestEntry *earlier = nullptr;
    for (const auto &table : base) {
        const auto found = table.find(name);
        if (found != table.end()) {
            earlier = &found->second;
            break;
        }
    }
    if (!earlier)
        return nullptr;
    const VarnManifestEntry &entry = *earlier;
    // One difference in size, nanosecond time or mode is enough to refuse the entry, because its
    // hash is reused without reading the content again.
    const bool same =
        entry.size == status.size && entry.modifiedNs == status.modifiedNs && entry.mode == status.attributes;
    return same ? &entry : nullptr;
}

void VarnManifestRecorder::add(VarnManifestEntry entry)
{
    // Guards entries alone; linkable() needs no lock because base stays unchanged after
    // construction.
    const std::lock_guard<std::mutex> guard(adding);
    entries.push_back(std::move(entry));
}

void VarnManifestRecorder::addLinked(std::string name, const VarnManifestEntry &earlier)
{
    add({std::move(name), earlier.size, earlier.modifiedNs, earlier.mode, earlier.hash});
}

void VarnManifestRecorder::addCopied(std::string name, const platform::EntryStatus &copy,
                                     const std::string &hash)
{
    add({std::move(name), copy.size, copy.modifiedNs, copy.attributes, hash});
}

bool VarnManifestRecorder::addByReading(const platform::NativeString &path, platform::NativeError &error)
{
    VarnContentHasher hasher;
    std::uint64_t bytes = 0;
    platform::EntryStatus status;
    const platform::DataSink sink = [&hasher](const char *data, std::size_t size) { hasher.add(data, size); };
    if (!platform::readFileData(path, sink, bytes, error) ||
        !platform::entryStatus(path, false, status, error))
        return false;
    // The count from the read replaces the status size, so the recorded size and hash describe the
    // same bytes.
    status.size = bytes;
    addCopied(nameOf(path), status, hasher.hex());
    return true;
}

bool VarnManifestRecorder::write(QString &failure)
{
    // By name: the same tree gives the same manifest, however the threads that copied it took turns.
    std::sort(entries.begin(), entries.end(),
              [](const VarnManifestEntry &a, const VarnManifestEntry &b) { return a.name < b.name; });
    return varnmanifest::write(rootText, entries, failure);
}
