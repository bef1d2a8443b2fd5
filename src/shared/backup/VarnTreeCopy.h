#pragma once
// The copy of one folder tree into a backup, as `cp -a` makes it: every entry (hidden ones too) under its
// own name, even one that is not valid text, files with their permissions and modification times, links
// as links, never followed. A file that equals the same relative path of an earlier backup (same size,
// modification time and permissions) becomes a hard link to that backup's file instead of a copy.

#include "NativeFiles.h"
#include "NativeFolder.h"
#include "VarnManifest.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VarnManifestRecorder;

class VarnTreeCopy
{
public:
    explicit VarnTreeCopy(bool linkUnchanged);

    // Copies the folder source (followed when it is itself a link) to target, which must not exist yet;
    // a missing source gives an empty folder. linkBase: the same item in the earlier backup, or empty.
    // False at the first entry that cannot be listed, read or written; failure() names it.
    bool copyFolder(const QString &source, const QString &target, const QString &linkBase);
    // One tree for copyFolders: as copyFolder's arguments.
    struct Tree
    {
        QString source;
        QString target;
        QString linkBase;
    };
    // Copies each tree as copyFolder does, all on one set of threads: a tree that is one large folder
    // does not hold up the others, nor do the others wait for it. False at the first failure in the
    // order of trees.
    bool copyFolders(const std::vector<Tree> &trees);
    // True when every file copied so far is in place with the size it was given. A linked file is the
    // earlier backup's own, read just before it was linked: it is not checked again.
    bool checkCopies();

    // --- content hashes: the manifest of the backup being written ---
    // From now on every copied file is hashed as it is read, and a file is linked only where recorder
    // holds the base's hash for it; both go into recorder. Null: no manifest (the default).
    void recordManifest(VarnManifestRecorder *recorder) { manifest = recorder; }
    // --- end content hashes ---

    // A scratch copy, read once and removed (the items an archive takes from a private copy): its files
    // are neither flushed nor handed to the device early.
    void makeScratchCopies() { durable = false; }
    // Copying out of a backup (a restore): a file that disappears fails the copy instead of being skipped.
    void failWhenAFileGoes() { goneFails = true; }
    // Entries for which excluded(path relative to the copied folder, "/" between parts) holds are not
    // copied, nor anything below them. Applies to the copyFolder calls that follow; null: none.
    void leaveOut(std::function<bool(const QString &relative)> excluded) { leftOut = std::move(excluded); }
    // The entries of the last copyFolder(s) that went while it ran and were skipped, relative to their
    // tree's folder.
    const QStringList &goneEntries() const { return gone; }

    QString failure() const { return failureText; }
    quint64 copiedFiles() const { return copied; }
    quint64 linkedFiles() const { return linked; }

private:
    using Path = platform::NativeString;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // A file copied, for checkCopies(): its name in the folder writtenFolders[folder].
    struct Written
    {
        std::size_t folder;
        Path name;
        std::uint64_t size;
    };
    struct Folder
    {
        Path source;
        Path target;
        Path base;                    // the same folder in the backup files are linked to; empty: none
        std::string manifestName;     // the folder's name in the manifest; empty without one
        QString relative;             // below the copied folder, "/" between parts; empty for itself
        platform::EntryStatus status; // the source's, given to the target once everything below is written
        bool followLink = false;      // the top folder, which is followed when it is a link
        bool gone = false;            // removed from the source while it was copied: left out
        std::size_t parent = kNone;   // in folders; kNone for the top folder of a tree
    };
    // Entries of one folder that one thread copies or links, and what came of it.
    struct Batch
    {
        std::size_t folder = 0;
        std::vector<std::pair<Path, platform::EntryStatus>> entries;
        QString failure;
        bool sourceGone = false; // the folder could not be opened again: it went since it was listed
        QStringList gone;        // entries that went and were skipped, relative to the copied folder
        std::vector<Written> written;
        std::vector<VarnManifestEntry> recorded; // the manifest's lines of the files written
        quint64 copied = 0;
        quint64 linked = 0;
    };

    // One folder as the walk found it: what it holds in the order it was listed, each a batch of its
    // entries, a folder below it (a node of its own), or the failure that ended its walk.
    struct Node
    {
        Folder folder;
        struct Part
        {
            std::size_t batch = kNone; // in batches
            std::size_t child = kNone; // in nodes
            QString failure;           // when neither
        };
        std::vector<Part> parts;
        std::vector<Batch> batches;
        bool sourceGone = false; // could not be opened: it went since it was listed
    };
    // First the tree is walked on a few threads, a folder each at a time: every folder is listed and
    // made in the target, every entry's status read. Then the batches of entries are copied or linked on
    // a few threads at once. Last the folders get their status, deepest first. Results are gathered in
    // the walk's order, as a walk folder by folder on one thread would find them.
    bool plan(std::vector<Folder> roots);
    void walkFolder(std::vector<std::unique_ptr<Node>> &nodes, std::mutex &adding, std::size_t index,
                    const std::function<void(std::size_t)> &add) const;
    // Puts the walk's folders and batches below node in order into folders and batches; false at a
    // failure that is not a folder that went.
    bool gather(std::vector<std::unique_ptr<Node>> &nodes, std::size_t node);
    void copyBatch(Batch &batch) const;
    bool copyEntry(const platform::NativeFolder &source, const platform::NativeFolder &target,
                   const platform::NativeFolder &base, const Path &name, const platform::EntryStatus &status,
                   Batch &batch) const;
    bool tryLink(const platform::NativeFolder &target, const platform::NativeFolder &base, const Path &name,
                 const platform::EntryStatus &status, Batch &batch) const;
    bool finish();
    // The order in which the threads take the batches: a folder's batches spread out among the others,
    // so that the threads seldom write into one folder at once (which they would take turns at).
    std::vector<std::size_t> batchOrder() const;
    bool fail(const QString &what, const Path &path, const platform::NativeError &error);
    // A source entry that went: skipped (a live server's), or the copy's failure when goneFails.
    // relative is noted in gone.
    bool noteGone(const Path &path, const QString &relative, QString &failure, QStringList &gone) const;

    const bool linkUnchanged;
    bool goneFails = false;
    bool durable = true;
    std::function<bool(const QString &)> leftOut;
    QStringList gone;
    std::vector<Folder> folders;
    std::vector<Batch> batches;
    std::vector<Written> written;
    std::vector<Path> writtenFolders;
    QString failureText;
    quint64 copied = 0;
    quint64 linked = 0;
    VarnManifestRecorder *manifest = nullptr;
};

// True when following the link at entry would lead back into a folder that folder lies in: an archive
// does not follow such a link, which would lead round in a circle.
bool linkLeadsBackUp(const QFileInfo &entry, const QString &folder);
// Why the folder tree below folder cannot go into an archive whole: a folder that cannot be listed, or
// a name that is not valid text (an archive stores names as text), also in a folder reached through a
// link, which an archive follows. Empty when there is nothing.
QString findUnarchivableEntry(const QString &folder);
// A path for a log line: bytes that are not text are shown as \xNN.
QString displayName(const platform::NativeString &path);
