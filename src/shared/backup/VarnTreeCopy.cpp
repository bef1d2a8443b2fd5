#include "VarnTreeCopy.h"

#include "HardLink.h"
#include "JobThreads.h"
#include "NativeFileContent.h"
#include "VarnContentHash.h"
#include "VarnManifestRecorder.h"
#include "VarnNativePath.h"
#include "VarnServerSettingLog.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <iterator>

using platform::EntryStatus;
using platform::EntryType;
using platform::NativeError;

namespace {

// Threads that copy at once: enough to keep a solid-state disk and the hashing busy, few enough that a
// spinning disk is not sent seeking among too many files.
constexpr unsigned kCopyThreads = 4;
// A batch ends after this many entries or bytes of files: a folder of a few large files is still shared
// among the threads, and a folder of small ones is not opened again for every few files.
constexpr std::size_t kBatchEntries = 64;
constexpr std::uint64_t kBatchBytes = 16 << 20;

bool sameFile(const EntryStatus &a, const EntryStatus &b)
{
    return a.type == EntryType::File && b.type == EntryType::File && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.attributes == b.attributes;
}

QString failureOf(const QString &what, const platform::NativeString &path, const NativeError &error)
{
    return QStringLiteral("cannot %1 %2: %3")
        .arg(what, displayName(path), QString::fromStdString(error.text));
}

QString below(const QString &folder, const platform::NativeString &name)
{
    const QString shown = displayName(name);
    return folder.isEmpty() ? shown : folder + QLatin1Char('/') + shown;
}

bool isMissing(const platform::NativeString &path)
{
    EntryStatus now;
    NativeError ignored;
    return platform::entryStatus(path, false, now, ignored) && now.type == EntryType::Missing;
}

} // namespace

QString displayName(const platform::NativeString &path)
{
    return QString::fromStdString(platform::displayPath(path));
}

VarnTreeCopy::VarnTreeCopy(bool linkUnchanged) : linkUnchanged(linkUnchanged) {}

bool VarnTreeCopy::fail(const QString &what, const Path &path, const NativeError &error)
{
    failureText = failureOf(what, path, error);
    return false;
}

bool VarnTreeCopy::noteGone(const Path &path, const QString &relative, QString &failure,
                            QStringList &goneList) const
{
    // Copying out of a backup, nothing may go: a restore that lacks a file is no restore.
    if (goneFails) {
        failure = QStringLiteral("cannot copy %1: it disappeared while it was copied").arg(displayName(path));
        return false;
    }
    // A live server removes temporary files and recycles logs while it is copied.
    goneList << relative;
    VARN_LOG_DEBUG(QStringLiteral("gone before it was copied, skipped: %1").arg(displayName(path)));
    return true;
}

bool VarnTreeCopy::copyFolder(const QString &source, const QString &target, const QString &linkBase)
{
    return copyFolders({{source, target, linkBase}});
}

bool VarnTreeCopy::copyFolders(const std::vector<Tree> &trees)
{
    gone.clear();
    folders.clear();
    batches.clear();
    std::vector<Folder> roots;
    for (const Tree &tree : trees) {
        const Path from = native(tree.source);
        const Path to = native(tree.target);
        NativeError error;
        EntryStatus status;
        if (!platform::entryStatus(from, true, status, error))
            return fail(QStringLiteral("read"), from, error);
        if (status.type == EntryType::Missing) {
            if (!platform::makeFolder(to, error))
                return fail(QStringLiteral("create"), to, error);
            continue;
        }
        if (status.type != EntryType::Folder) {
            failureText = QStringLiteral("cannot copy %1: not a folder").arg(displayName(from));
            return false;
        }
        if (!platform::makeFolder(to, error))
            return fail(QStringLiteral("create"), to, error);
        const Path base = linkUnchanged && !tree.linkBase.isEmpty() ? native(tree.linkBase) : Path();
        roots.push_back({from, to, base, manifest ? manifest->nameOf(to) : std::string(), QString(), status,
                         true, false});
    }
    return plan(std::move(roots)) && finish();
}

bool VarnTreeCopy::plan(std::vector<Folder> roots)
{
    std::vector<std::unique_ptr<Node>> nodes;
    for (Folder &root : roots) {
        nodes.push_back(std::make_unique<Node>());
        nodes.back()->folder = std::move(root);
    }
    const std::size_t trees = nodes.size();
    std::mutex adding;
    jobthreads::runGrowing(
        kCopyThreads,
        [&](std::size_t job, const std::function<void(std::size_t)> &add) {
            walkFolder(nodes, adding, job, add);
        },
        trees);
    for (std::size_t tree = 0; tree < trees; ++tree) {
        folders.push_back(nodes[tree]->folder);
        if (!gather(nodes, tree))
            return false;
    }
    return true;
}

void VarnTreeCopy::walkFolder(std::vector<std::unique_ptr<Node>> &nodes, std::mutex &adding,
                              std::size_t index, const std::function<void(std::size_t)> &add) const
{
    Node *node;
    {
        const std::lock_guard<std::mutex> guard(adding);
        node = nodes[index].get();
    }
    const Folder &folder = node->folder;
    const auto failed = [node](const QString &what, const Path &path, const NativeError &error) {
        node->parts.push_back({kNone, kNone, failureOf(what, path, error)});
    };
    platform::NativeFolder source;
    platform::NativeFolder target;
    std::vector<Path> names;
    NativeError error;
    if (!source.open(folder.source, folder.followLink, error)) {
        node->sourceGone = error.goneOnLookup();
        return failed(QStringLiteral("list"), folder.source, error);
    }
    if (!target.open(folder.target, false, error))
        return failed(QStringLiteral("write"), folder.target, error);
    if (!source.list(names, error))
        return failed(QStringLiteral("list"), folder.source, error);
    Batch batch;
    std::uint64_t batchBytes = 0;
    const auto closeBatch = [&] {
        if (!batch.entries.empty()) {
            node->parts.push_back({node->batches.size(), kNone, QString()});
            node->batches.push_back(std::move(batch));
        }
        batch = Batch();
        batchBytes = 0;
    };
    for (const Path &name : names) {
        // Made only where it is used: most entries of a large tree are files that nothing leaves out.
        const auto relative = [&] { return below(folder.relative, name); };
        if (leftOut && leftOut(relative()))
            continue;
        EntryStatus status;
        if (!source.status(name, status, error))
            return failed(QStringLiteral("read"), source.pathOf(name), error);
        if (status.type != EntryType::Folder) {
            batchBytes += status.type == EntryType::File ? status.size : 0;
            batch.entries.emplace_back(name, status);
            if (batch.entries.size() >= kBatchEntries || batchBytes >= kBatchBytes)
                closeBatch();
            continue;
        }
        if (!target.makeFolder(name, error))
            return failed(QStringLiteral("create"), target.pathOf(name), error);
        auto child = std::make_unique<Node>();
        child->folder = {source.pathOf(name),
                         target.pathOf(name),
                         folder.base.empty() ? Path() : platform::joinPath(folder.base, name),
                         manifest ? folder.manifestName + '/' + platform::relativePathBytes(name)
                                  : std::string(),
                         relative(),
                         status,
                         false,
                         false};
        std::size_t childIndex;
        {
            const std::lock_guard<std::mutex> guard(adding);
            childIndex = nodes.size();
            nodes.push_back(std::move(child));
        }
        node->parts.push_back({kNone, childIndex, QString()});
        add(childIndex);
    }
    closeBatch();
}

bool VarnTreeCopy::gather(std::vector<std::unique_ptr<Node>> &nodes, std::size_t index)
{
    Node &node = *nodes[index];
    const std::size_t folder = folders.size() - 1;
    for (Node::Part &part : node.parts) {
        if (part.batch != kNone) {
            batches.push_back(std::move(node.batches[part.batch]));
            batches.back().folder = folder;
            continue;
        }
        if (part.child == kNone) {
            failureText = part.failure;
            return false;
        }
        Node &child = *nodes[part.child];
        const std::size_t foldersBefore = folders.size();
        const std::size_t batchesBefore = batches.size();
        folders.push_back(child.folder);
        folders.back().parent = folder;
        if (gather(nodes, part.child))
            continue;
        // A folder removed since it was listed is skipped like a file that went.
        if (goneFails || !(child.sourceGone || isMissing(child.folder.source)))
            return false;
        QString ignored;
        noteGone(child.folder.source, child.folder.relative, ignored, gone);
        failureText.clear();
        folders.resize(foldersBefore);
        batches.resize(batchesBefore);
        NativeError error;
        if (!platform::removeTree(child.folder.target, error))
            return fail(QStringLiteral("remove"), child.folder.target, error);
    }
    return true;
}

void VarnTreeCopy::copyBatch(Batch &batch) const
{
    const Folder &folder = folders[batch.folder];
    platform::NativeFolder source;
    platform::NativeFolder target;
    platform::NativeFolder base;
    NativeError error;
    if (!source.open(folder.source, folder.followLink, error)) {
        // Gone since it was listed (maybe back by now under the same name, but not as it was listed).
        batch.sourceGone = error.goneOnLookup() && !goneFails;
        batch.failure = failureOf(QStringLiteral("list"), folder.source, error);
        return;
    }
    if (!target.open(folder.target, false, error)) {
        batch.failure = failureOf(QStringLiteral("write"), folder.target, error);
        return;
    }
    // A base folder that cannot be opened has nothing to link to: its files are copied.
    if (!folder.base.empty())
        base.open(folder.base, false, error);
    batch.written.reserve(batch.entries.size());
    for (const auto &[name, status] : batch.entries) {
        if (!copyEntry(source, target, base, name, status, batch))
            return;
    }
}

bool VarnTreeCopy::copyEntry(const platform::NativeFolder &source, const platform::NativeFolder &target,
                             const platform::NativeFolder &base, const Path &name, const EntryStatus &status,
                             Batch &batch) const
{
    NativeError error;
    switch (status.type) {
    case EntryType::Missing:
        return noteGone(source.pathOf(name), below(folders[batch.folder].relative, name), batch.failure,
                        batch.gone);
    case EntryType::Folder:
        return false; // made by plan()
    case EntryType::Link:
        switch (source.copyLink(name, target, error)) {
        case platform::CopyOutcome::Copied:
            return true;
        case platform::CopyOutcome::SourceGone:
            return noteGone(source.pathOf(name), below(folders[batch.folder].relative, name), batch.failure,
                            batch.gone);
        case platform::CopyOutcome::Failed:
            batch.failure = failureOf(QStringLiteral("copy the link"), source.pathOf(name), error);
            return false;
        }
        return false;
    case EntryType::File: {
        // --- content hashes: link only what the base's manifest vouches for, hash what is copied ---
        std::string manifestName =
            manifest ? folders[batch.folder].manifestName + '/' + platform::relativePathBytes(name)
                     : std::string();
        const VarnManifestEntry *earlier =
            manifest && base.isOpen() ? manifest->linkable(manifestName, status) : nullptr;
        if (base.isOpen() && (!manifest || earlier) && tryLink(target, base, name, status, batch)) {
            if (manifest)
                batch.recorded.push_back(
                    VarnManifestRecorder::linkedEntry(std::move(manifestName), *earlier));
            return true;
        }
        if (!batch.failure.isEmpty())
            return false;
        std::uint64_t bytes = 0;
        EntryStatus copy;
        VarnContentHasher hasher;
        const platform::DataSink hash = [&hasher](const char *data, std::size_t size) {
            hasher.add(data, size);
        };
        switch (source.copyFile(name, target, bytes, copy, error, manifest ? &hash : nullptr, durable)) {
        case platform::CopyOutcome::Copied:
            if (manifest)
                batch.recorded.push_back(
                    VarnManifestRecorder::copiedEntry(std::move(manifestName), copy, hasher.hex()));
            // --- end content hashes ---
            batch.written.push_back({batch.folder, name, bytes});
            ++batch.copied;
            return true;
        case platform::CopyOutcome::SourceGone:
            return noteGone(source.pathOf(name), below(folders[batch.folder].relative, name), batch.failure,
                            batch.gone);
        case platform::CopyOutcome::Failed:
            batch.failure = failureOf(QStringLiteral("copy"), source.pathOf(name), error);
            return false;
        }
        return false;
    }
    case EntryType::Other:
        // Pipes, sockets and devices hold no data of their own.
        VARN_LOG_DEBUG(
            QStringLiteral("not a file, folder or link, skipped: %1").arg(displayName(source.pathOf(name))));
        return true;
    }
    return false;
}

bool VarnTreeCopy::tryLink(const platform::NativeFolder &target, const platform::NativeFolder &base,
                           const Path &name, const EntryStatus &status, Batch &batch) const
{
    // The base's file as it is now, not only as its manifest lists it: a link shares the file's time and
    // mode, so a base file whose time or mode changed since it was written (an antivirus scan, someone
    // opening it) would give the new backup's file other ones than the source and its manifest line.
    // Such a file is copied; the base's is left as it is.
    EntryStatus earlier;
    NativeError error;
    if (!base.status(name, earlier, error) || !sameFile(status, earlier))
        return false;
    switch (base.linkInto(name, target, error)) {
    case platform::HardLinkOutcome::Linked:
        // Not checked again at the end: the link is the base's file, whose size was just read.
        ++batch.linked;
        return true;
    case platform::HardLinkOutcome::NotPossible:
    case platform::HardLinkOutcome::ExistingGone:
        // Copied instead, without a word: the volume or the file cannot take more links, or the earlier
        // backup's file was removed since it was compared.
        return false;
    case platform::HardLinkOutcome::Failed:
        batch.failure = failureOf(QStringLiteral("link"), target.pathOf(name), error);
        return false;
    }
    return false;
}

std::vector<std::size_t> VarnTreeCopy::batchOrder() const
{
    // Each batch by how far into its folder it lies, taken at the middle of its share: (place + 1/2) over
    // the folder's number of batches. A folder of many batches is spread over the whole list, a folder of
    // one batch is in the middle, and ties keep the walk's order.
    std::vector<std::size_t> inFolder(folders.size(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> place(batches.size()); // (place, of how many)
    for (std::size_t i = 0; i < batches.size(); ++i)
        place[i].first = inFolder[batches[i].folder]++;
    for (std::size_t i = 0; i < batches.size(); ++i)
        place[i].second = inFolder[batches[i].folder];
    std::vector<std::size_t> order(batches.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&place](std::size_t a, std::size_t b) {
        return (2 * place[a].first + 1) * place[b].second < (2 * place[b].first + 1) * place[a].second;
    });
    return order;
}

bool VarnTreeCopy::finish()
{
    // Once a batch failed for good, the batches after it in the walk's order are not started: the failure
    // reported is always that of the first failed batch in that order, however the threads took them.
    std::atomic<std::size_t> firstFailed{batches.size()};
    const std::vector<std::size_t> order = batchOrder();
    jobthreads::run(batches.size(), kCopyThreads, [&](std::size_t job, unsigned) {
        const std::size_t at = order[job];
        if (at > firstFailed.load())
            return;
        Batch &batch = batches[at];
        copyBatch(batch);
        // A failure in a folder that went since it was listed is no failure (checked below).
        if (batch.failure.isEmpty() || batch.sourceGone ||
            (!goneFails && isMissing(folders[batch.folder].source)))
            return;
        for (std::size_t seen = firstFailed.load();
             at < seen && !firstFailed.compare_exchange_weak(seen, at);)
            ;
    });
    for (Batch &batch : batches) {
        if (batch.failure.isEmpty())
            continue;
        Folder &folder = folders[batch.folder];
        if (!batch.sourceGone && (goneFails || !isMissing(folder.source))) {
            failureText = batch.failure;
            return false;
        }
        if (!folder.gone) {
            QString ignored;
            noteGone(folder.source, folder.relative, ignored, gone);
        }
        folder.gone = true;
    }
    // A folder that went is removed from the copy with everything below it: what its batches and those
    // of the folders below it had written is neither checked nor in the manifest.
    std::vector<bool> removed(folders.size(), false);
    for (std::size_t i = 0; i < folders.size(); ++i)
        removed[i] = folders[i].gone || (folders[i].parent != kNone && removed[folders[i].parent]);
    std::vector<VarnManifestEntry> recorded;
    for (Batch &batch : batches) {
        gone << batch.gone;
        if (removed[batch.folder])
            continue;
        for (Written &file : batch.written) {
            file.folder += writtenFolders.size();
            written.push_back(std::move(file));
        }
        if (manifest)
            recorded.insert(recorded.end(), std::make_move_iterator(batch.recorded.begin()),
                            std::make_move_iterator(batch.recorded.end()));
        copied += batch.copied;
        linked += batch.linked;
    }
    if (manifest)
        manifest->add(std::move(recorded));
    batches.clear();
    for (const Folder &folder : folders)
        writtenFolders.push_back(folder.target);
    // Deepest first: a folder's time and permissions are given once nothing more is written into it. A
    // folder below one that went goes with it.
    NativeError error;
    for (std::size_t i = folders.size(); i-- > 0;) {
        const Folder &folder = folders[i];
        if (removed[i] && !folder.gone)
            continue;
        if (folder.gone ? !platform::removeTree(folder.target, error)
                        : !platform::applyFolderStatus(folder.target, folder.status, error))
            return fail(QLatin1String(folder.gone ? "remove" : "write"), folder.target, error);
    }
    return true;
}

bool VarnTreeCopy::checkCopies()
{
    platform::NativeFolder folder;
    std::size_t opened = writtenFolders.size();
    for (const Written &file : written) {
        EntryStatus status;
        NativeError error;
        if (file.folder != opened) {
            opened = file.folder;
            if (!folder.open(writtenFolders[file.folder], false, error) && !error.goneOnLookup())
                return fail(QStringLiteral("check"), writtenFolders[file.folder], error);
        }
        if (folder.isOpen() && !folder.status(file.name, status, error))
            return fail(QStringLiteral("check"), folder.pathOf(file.name), error);
        if (status.type != EntryType::File) {
            failureText =
                QStringLiteral("check failed: %1 is missing").arg(displayName(folder.pathOf(file.name)));
            return false;
        }
        if (status.size != file.size) {
            failureText = QStringLiteral("check failed: %1 holds %2 bytes instead of %3")
                              .arg(displayName(folder.pathOf(file.name)))
                              .arg(status.size)
                              .arg(file.size);
            return false;
        }
    }
    return true;
}

namespace {

QString unarchivableBelow(const platform::NativeString &folder)
{
    std::vector<platform::NativeString> names;
    NativeError error;
    if (!platform::listFolder(folder, names, error)) {
        return QStringLiteral("cannot list %1: %2")
            .arg(displayName(folder), QString::fromStdString(error.text));
    }
    for (const platform::NativeString &name : names) {
        const platform::NativeString path = platform::joinPath(folder, name);
        if (!platform::isTextName(name))
            return QStringLiteral("the name of %1 is not valid text; rename it to back it up")
                .arg(displayName(path));
        EntryStatus status;
        if (!platform::entryStatus(path, false, status, error))
            continue;
        // An archive takes a linked folder's files as the link's own: names that are not text there
        // fail it as well (every name on the way here is text, so the path reads as text).
        EntryStatus target;
        const bool linkedFolder = status.type == EntryType::Link &&
                                  platform::entryStatus(path, true, target, error) &&
                                  target.type == EntryType::Folder &&
                                  !linkLeadsBackUp(QFileInfo(displayName(path)), displayName(folder));
        if (status.type == EntryType::Folder || linkedFolder) {
            const QString found = unarchivableBelow(path);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

bool linkLeadsBackUp(const QFileInfo &entry, const QString &folder)
{
    if (!entry.isSymLink())
        return false;
    const QString target = entry.canonicalFilePath();
    for (QDir up(folder);;) {
        if (QFileInfo(up.absolutePath()).canonicalFilePath() == target)
            return true;
        if (!up.cdUp())
            return false;
    }
}

QString findUnarchivableEntry(const QString &folder)
{
    const platform::NativeString root = native(folder);
    EntryStatus status;
    NativeError error;
    if (!platform::entryStatus(root, true, status, error))
        return QStringLiteral("cannot read %1: %2").arg(folder, QString::fromStdString(error.text));
    if (status.type != EntryType::Folder)
        return {};
    return unarchivableBelow(root);
}
