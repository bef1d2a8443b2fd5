#pragma once
// Collects the manifest of a folder backup while its tree is copied: the hash of a copied file as it was
// read for the copy, and for a file linked to the base backup the base's manifest line, so that a linked
// file is not read at all. A file is linked only when the base's manifest holds it with the same size,
// modification time and permissions, and no `verify` recorded it as damaged. Files may be added from
// several threads at once; the manifest lists them by name, whatever the order they came in.

#include "NativeFiles.h"
#include "VarnBackupSummary.h"
#include "VarnManifest.h"

#include <QString>

#include <future>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class VarnManifestRecorder
{
public:
    // root: the backup being written. baseRoot: the backup files are linked to, or empty. damaged: path
    // bytes never to be linked.
    VarnManifestRecorder(const QString &root, const QString &baseRoot,
                         std::unordered_set<std::string> damaged);
    ~VarnManifestRecorder();

    // The manifest's name of the entry at path below root.
    std::string nameOf(const platform::NativeString &path) const { return relative(path, root); }
    // The base's manifest line for the file name (as nameOf gives it) when the base's file of that name
    // may be linked for a source with status (its name left empty: the caller has it).
    const VarnManifestEntry *linkable(const std::string &name, const platform::EntryStatus &status) const;
    // The line of a file linked to the base's file that earlier describes.
    static VarnManifestEntry linkedEntry(std::string name, const VarnManifestEntry &earlier);
    // The line of a file just copied to name, as it is there now, with the hash of its bytes.
    static VarnManifestEntry copiedEntry(std::string name, const platform::EntryStatus &copy,
                                         std::string hash);
    // Lines of files now in the backup, handed over together: the copying threads take far fewer turns.
    void add(std::vector<VarnManifestEntry> &&lines);
    // A file of the backup written some other way (the database copy): read once for its hash.
    bool addByReading(const platform::NativeString &path, platform::NativeError &error);

    // Writes the manifest into the backup and flushes it.
    bool write(QString &failure);
    // How many files the manifest lists, and their bytes.
    VarnBackupFiles listed() const;
    // Why the base offers nothing to link, for a log line; empty when it does.
    QString baseState() const;

private:
    std::string relative(const platform::NativeString &path, const platform::NativeString &under) const;
    // Reads the base's manifest on a thread of its own; what needs it waits for it.
    void readBase(const QString &baseRoot);
    void waitForBase() const;

    QString rootText;
    platform::NativeString root;
    // The base's manifest, read in this many parts at once, a table each.
    static constexpr std::size_t kReadingParts = 4;
    std::vector<std::unordered_map<std::string, VarnManifestEntry>> base;
    mutable std::future<void> baseReading;
    mutable std::once_flag baseRead;
    std::unordered_set<std::string> damaged;
    std::mutex adding;
    std::vector<VarnManifestEntry> entries;
    QString baseNote;
};
