#include "VarnManifestRecorder.h"

#include "NativeFileContent.h"
#include "VarnContentHash.h"
#include "VarnNativePath.h"
#include "VarnServerSettingLog.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <iterator>

VarnManifestRecorder::VarnManifestRecorder(const QString &root, const QString &baseRoot,
                                           std::unordered_set<std::string> damaged)
    : rootText(root), root(native(root)), damaged(std::move(damaged))
{
    // Read while the copy walks the tree, which needs no line of it yet.
    if (!baseRoot.isEmpty())
        baseReading = std::async(std::launch::async, [this, baseRoot] {
            // What needs the base waits for it on the copying threads, where an exception would end
            // the program: a base that cannot be read (no memory for its lines) offers nothing to link.
            try {
                readBase(baseRoot);
            } catch (const std::exception &error) {
                base.clear();
                baseNote = QStringLiteral("the manifest of %1 could not be read (%2), every file is copied")
                               .arg(baseRoot, QString::fromUtf8(error.what()));
                VARN_LOG_ERROR(baseNote);
            }
        });
}

VarnManifestRecorder::~VarnManifestRecorder()
{
    if (baseReading.valid())
        baseReading.wait();
}

void VarnManifestRecorder::readBase(const QString &baseRoot)
{
    // A large server's manifest has a line for every file: it is read in a few parts at once, each
    // into a table of its own. The name is the key; the entry itself serves a link with all but its name.
    QString problem;
    std::atomic<std::size_t> lines{0};
    base.resize(kReadingParts);
    const varnmanifest::PartTaker take = [&](std::size_t part, std::vector<VarnManifestEntry> &&earlier) {
        auto &table = base[part];
        table.reserve(earlier.size());
        for (VarnManifestEntry &entry : earlier) {
            std::string name = std::move(entry.name);
            table.emplace(std::move(name), std::move(entry));
        }
        lines += earlier.size();
    };
    const varnmanifest::ReadOutcome outcome =
        varnmanifest::readInParts(baseRoot, kReadingParts, take, problem);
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

void VarnManifestRecorder::waitForBase() const
{
    std::call_once(baseRead, [this] {
        if (baseReading.valid())
            baseReading.get();
    });
}

QString VarnManifestRecorder::baseState() const
{
    waitForBase();
    return baseNote;
}

std::string VarnManifestRecorder::relative(const platform::NativeString &path,
                                           const platform::NativeString &under) const
{
    if (under.empty() || path.size() <= under.size() + 1 || path.compare(0, under.size(), under) != 0)
        return {};
    return platform::relativePathBytes(path.substr(under.size() + 1));
}

const VarnManifestEntry *VarnManifestRecorder::linkable(const std::string &name,
                                                        const platform::EntryStatus &status) const
{
    if (name.empty() || damaged.count(name))
        return nullptr;
    waitForBase();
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
    const bool same =
        entry.size == status.size && entry.modifiedNs == status.modifiedNs && entry.mode == status.attributes;
    return same ? &entry : nullptr;
}

VarnManifestEntry VarnManifestRecorder::linkedEntry(std::string name, const VarnManifestEntry &earlier)
{
    return {std::move(name), earlier.size, earlier.modifiedNs, earlier.mode, earlier.hash};
}

VarnManifestEntry VarnManifestRecorder::copiedEntry(std::string name, const platform::EntryStatus &copy,
                                                    std::string hash)
{
    return {std::move(name), copy.size, copy.modifiedNs, copy.attributes, std::move(hash)};
}

void VarnManifestRecorder::add(std::vector<VarnManifestEntry> &&lines)
{
    waitForBase();
    const std::lock_guard<std::mutex> guard(adding);
    entries.insert(entries.end(), std::make_move_iterator(lines.begin()),
                   std::make_move_iterator(lines.end()));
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
    status.size = bytes;
    std::vector<VarnManifestEntry> line;
    line.push_back(copiedEntry(nameOf(path), status, hasher.hex()));
    add(std::move(line));
    return true;
}

bool VarnManifestRecorder::write(QString &failure)
{
    waitForBase();
    // By name: the same tree gives the same manifest, however the threads that copied it took turns.
    std::sort(entries.begin(), entries.end(),
              [](const VarnManifestEntry &a, const VarnManifestEntry &b) { return a.name < b.name; });
    return varnmanifest::write(rootText, entries, failure);
}

VarnBackupFiles VarnManifestRecorder::listed() const
{
    VarnBackupFiles files;
    for (const VarnManifestEntry &entry : entries) {
        ++files.files;
        files.bytes += entry.size;
    }
    return files;
}
