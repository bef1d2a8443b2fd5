/*
 * Copies a folder tree through the platform layer and can hard-link files that are unchanged since
 * an earlier copy. copyFolder() handles the root, then copyBelow() and copyEntry() call each other
 * down the tree, with the source, target and base paths going down in step. A failure leaves its
 * reason in failureText, and files copied or linked are noted in written, which checkCopies()
 * compares with the disk. findUnarchivableEntry() stands apart: it copies nothing and looks for
 * names an archive could not take.
 */
#include "VarnTreeCopy.h"

#include "HardLink.h"
#include "VarnContentHash.h"
#include "VarnManifestRecorder.h"
#include "VarnNativePath.h"
#include "VarnServerSettingLog.h"

#include <QDir>
#include <QFileInfo>

using platform::EntryStatus;
using platform::EntryType;
using platform::NativeError;

namespace {

// Contents are not read: equal size, modification time and attributes count as unchanged.
// Attributes belong to the test because all hard links to a file share them, so a file whose
// attributes changed needs a copy of its own.
bool sameFile(const EntryStatus &a, const EntryStatus &b)
{
    return a.type == EntryType::File && b.type == EntryType::File && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.attributes == b.attributes;
}

} // namespace

QString displayName(const platform::NativeString &path)
{
    return QString::fromStdString(platform::displayPath(path));
}

VarnTreeCopy::VarnTreeCopy(bool linkUnchanged) : linkUnchanged(linkUnchanged) {}

// Returns false in every case, so that callers can write "return fail(...)" or "step ||
// fail(...)".
bool VarnTreeCopy::fail(const QString &what, const Path &path, const NativeError &error)
{
    failureText =
        QStringLiteral("cannot %1 %2: %3").arg(what, displayName(path), QString::fromStdString(error.text));
    return false;
}

// True tells the caller to go on without the entry, false to stop the copy.
bool VarnTreeCopy::noteGone(const Path &path, const QString &relative)
{
    // Copying out of a backup, nothing may go: a restore that lacks a file is no restore.
    if (goneFails) {
        failureText =
            QStringLiteral("cannot copy %1: it disappeared while it was copied").arg(displayName(path));
        return false;
    }
    // A live server removes temporary files and recycles logs while it is copied.
    gone << relative;
    VARN_LOG_DEBUG(QStringLiteral("gone before it was copied, skipped: %1").arg(displayName(path)));
    return true;
}

// The root is followed if it is a link, unlike the entries below it. A source that does not exist
// gives an empty target folder and success. Of the results only gone is reset here: written and
// the counts add up over several calls on one object.
bool VarnTreeCopy::copyFolder(const QString &source, const QString &target, const QString &linkBase)
{
    const Path from = native(source);
    const Path to = native(target);
    gone.clear();
    NativeError error;
    EntryStatus status;
    if (!platform::entryStatus(from, true, status, error))
        return fail(QStringLiteral("read"), from, error);
    if (status.type == EntryType::Missing)
        return platform::makeFolder(to, error) || fail(QStringLiteral("create"), to, error);
    if (status.type != EntryType::Folder) {
        failureText = QStringLiteral("cannot copy %1: not a folder").arg(displayName(from));
        return false;
    }
    if (!platform::makeFolder(to, error))
        return fail(QStringLiteral("create"), to, error);
    // An empty base stands for copying everything; copyEntry() then tries no link.
    const Path base = linkUnchanged && !linkBase.isEmpty() ? native(linkBase) : Path();
    if (!copyBelow(from, to, base, QString()))
        return false;
    // Comes after the contents, because creating entries in a folder changes its modification
    // time; status was read before the copy began.
    return platform::applyFolderStatus(to, status, error) || fail(QStringLiteral("write"), to, error);
}

bool VarnTreeCopy::copyBelow(const Path &source, const Path &target, const Path &base,
                             const QString &relative)
{
    std::vector<Path> names;
    NativeError error;
    if (!platform::listFolder(source, names, error))
        return fail(QStringLiteral("list"), source, error);
    for (const Path &name : names) {
        // The path from the root of the copy, such as "a/b.txt". leftOut is asked before the entry
        // is looked at, so a left-out folder is not entered at all.
        const QString below =
            (relative.isEmpty() ? QString() : relative + QLatin1Char('/')) + displayName(name);
        if (leftOut && leftOut(below))
            continue;
        const Path from = platform::joinPath(source, name);
        EntryStatus status;
        // false looks at a link itself rather than its target, so a link back up the tree cannot
        // make the recursion endless. An entry removed since the listing comes back as Missing and
        // is left to copyEntry().
        if (!platform::entryStatus(from, false, status, error))
            return fail(QStringLiteral("read"), from, error);
        if (!copyEntry(from, platform::joinPath(target, name),
                       base.empty() ? Path() : platform::joinPath(base, name), below, status))
            return false;
    }
    return true;
}

bool VarnTreeCopy::copyEntry(const Path &source, const Path &target, const Path &base,
                             const QString &relative, const EntryStatus &status)
{
    NativeError error;
    switch (status.type) {
    case EntryType::Missing:
        return noteGone(source, relative);
    case EntryType::Folder: {
        if (!platform::makeFolder(target, error))
            return fail(QStringLiteral("create"), target, error);
        if (!copyBelow(source, target, base, relative)) {
            // A folder removed since it was listed is skipped like a file that went.
            EntryStatus now;
            NativeError ignored;
            if (platform::entryStatus(source, false, now, ignored) && now.type == EntryType::Missing &&
                !goneFails) {
                noteGone(source, relative);
                // Cleared because the copy goes on: the File case below takes any text left here
                // for a failed link.
                failureText.clear();
                return platform::removeTree(target, error) || fail(QStringLiteral("remove"), target, error);
            }
            return false;
        }
        return platform::applyFolderStatus(target, status, error) ||
               fail(QStringLiteral("write"), target, error);
    }
    case EntryType::Link:
        switch (platform::copySymbolicLink(source, target, error)) {
        case platform::CopyOutcome::Copied:
            return true;
        case platform::CopyOutcome::SourceGone:
            return noteGone(source, relative);
        case platform::CopyOutcome::Failed:
            return fail(QStringLiteral("copy the link"), source, error);
        }
        return false;
    case EntryType::File: {
        // --- content hashes: link only what the base's manifest vouches for, hash what is copied ---
        const VarnManifestEntry *earlier =
            manifest && !base.empty() ? manifest->linkable(base, status) : nullptr;
        // Without a manifest tryLink() alone decides; with one, linkable() must have found an
        // entry too. Otherwise the file is copied and hashed, even if its size and time match the
        // base.
        if (!base.empty() && (!manifest || earlier) && tryLink(target, base, status)) {
            if (manifest)
                manifest->addLinked(target, *earlier);
            return true;
        }
        // tryLink() returns false both for "copy it instead" and for a real failure; only the
        // latter sets failureText.
        if (!failureText.isEmpty())
            return false;
        std::uint64_t bytes = 0;
        VarnContentHasher hasher;
        const platform::DataSink hash = [&hasher](const char *data, std::size_t size) {
            hasher.add(data, size);
        };
        // The hash is fed during the copy, so the file needs no second read for it. What goes into
        // written is bytes, not status.size, since a file on a live server may grow after its
        // status was read.
        switch (platform::copyFileData(source, target, bytes, error, manifest ? &hash : nullptr)) {
        case platform::CopyOutcome::Copied:
            if (manifest && !manifest->addCopied(target, bytes, hasher.hex(), error))
                return fail(QStringLiteral("check"), target, error);
            // --- end content hashes ---
            written.push_back({target, bytes});
            ++copied;
            return true;
        case platform::CopyOutcome::SourceGone:
            return noteGone(source, relative);
        case platform::CopyOutcome::Failed:
            return fail(QStringLiteral("copy"), source, error);
        }
        return false;
    }
    case EntryType::Other:
        // Pipes, sockets and devices hold no data of their own.
        VARN_LOG_DEBUG(QStringLiteral("not a file, folder or link, skipped: %1").arg(displayName(source)));
        return true;
    }
    return false;
}

bool VarnTreeCopy::tryLink(const Path &target, const Path &base, const EntryStatus &status)
{
    EntryStatus earlier;
    NativeError error;
    // A file that is new since the base was made ends here: the base path is Missing, and
    // sameFile() wants two files.
    if (!platform::entryStatus(base, false, earlier, error) || !sameFile(status, earlier))
        return false;
    switch (platform::createHardLink(base, target, error)) {
    case platform::HardLinkOutcome::Linked:
        written.push_back({target, earlier.size});
        ++linked;
        return true;
    case platform::HardLinkOutcome::NotPossible:
    case platform::HardLinkOutcome::ExistingGone:
        // Copied instead, without a word: the volume or the file cannot take more links, or the earlier
        // backup's file was removed since it was compared.
        return false;
    case platform::HardLinkOutcome::Failed:
        fail(QStringLiteral("link"), target, error);
        return false;
    }
    return false;
}

// Compares type and size only, not content, and stops at the first difference. Linked files are in
// the list too, with the size of the base file.
bool VarnTreeCopy::checkCopies()
{
    for (const Written &file : written) {
        EntryStatus status;
        NativeError error;
        if (!platform::entryStatus(file.path, false, status, error))
            return fail(QStringLiteral("check"), file.path, error);
        if (status.type != EntryType::File) {
            failureText = QStringLiteral("check failed: %1 is missing").arg(displayName(file.path));
            return false;
        }
        if (status.size != file.size) {
            failureText = QStringLiteral("check failed: %1 holds %2 bytes instead of %3")
                              .arg(displayName(file.path))
                              .arg(status.size)
                              .arg(file.size);
            return false;
        }
    }
    return true;
}

namespace {

// Searches depth first and returns the message for the first problem, or empty text when there is
// none. A folder that cannot be listed is a problem too.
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
        // The second entryStatus() follows the link to learn whether it ends at a folder. A link
        // to a folder on the way down is not entered, or the search would go round in circles.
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

// Walks from folder up to the root and compares canonical paths. With folder /d/a/b, a link to
// /d/a matches at the second step and gives true; a link to /d/c matches nowhere, cdUp() fails at
// the root and the answer is false.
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

// Empty text means that nothing was found, also when folder is missing or is not a folder. The
// root itself is followed if it is a link.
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
