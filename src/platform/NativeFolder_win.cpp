// Open folders on Windows: the folder's path, and every entry reached by the path calls. The walk keeps
// the calls it always made; only the place where the paths are joined moved here.

#include "NativeFolder.h"

#include "WindowsHandles.h"

namespace platform {

NativeFolder::~NativeFolder() = default;

// Checks that a folder is there and remembers its path. No handle is held, so every later call
// looks the path up again and fails if the folder has been renamed meanwhile.
bool NativeFolder::open(const NativeString &path, bool followLink, NativeError &error)
{
    where = path;
    // Cleared first, so that a failed second open does not leave the object reporting the earlier
    // folder as open.
    opened = false;
    EntryStatus found;
    if (!entryStatus(path, followLink, found, error))
        return false;
    if (found.type != EntryType::Folder) {
        // A missing entry is a successful answer from entryStatus, so it has to be turned into an
        // error here; anything else that is not a folder gets ERROR_DIRECTORY.
        error = nativeError(found.type == EntryType::Missing ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY);
        return false;
    }
    opened = true;
    return true;
}

bool NativeFolder::open(const NativeFolder &parent, const NativeString &name, NativeError &error)
{
    return open(parent.pathOf(name), false, error);
}

bool NativeFolder::list(std::vector<NativeString> &names, NativeError &error) const
{
    return listFolder(where, names, error);
}

bool NativeFolder::status(const NativeString &name, EntryStatus &status, NativeError &error) const
{
    return entryStatus(pathOf(name), false, status, error);
}

bool NativeFolder::makeFolder(const NativeString &name, NativeError &error) const
{
    // The qualification is needed: inside the class the plain name finds this member and not the
    // path call.
    return platform::makeFolder(pathOf(name), error);
}

CopyOutcome NativeFolder::copyFile(const NativeString &name, const NativeFolder &target, std::uint64_t &bytes,
                                   EntryStatus &written, NativeError &error, const DataSink *sink,
                                   bool durable) const
{
    const NativeString copy = target.pathOf(name);
    const CopyOutcome outcome = copyFileData(pathOf(name), copy, bytes, error, sink, durable);
    // The status is taken from the finished copy, and only after Copied; other outcomes pass
    // through and leave written untouched. A copy whose status cannot be read counts as Failed.
    if (outcome == CopyOutcome::Copied && !entryStatus(copy, false, written, error))
        return CopyOutcome::Failed;
    return outcome;
}

CopyOutcome NativeFolder::copyLink(const NativeString &name, const NativeFolder &target,
                                   NativeError &error) const
{
    return copySymbolicLink(pathOf(name), target.pathOf(name), error);
}

HardLinkOutcome NativeFolder::linkInto(const NativeString &name, const NativeFolder &target,
                                       NativeError &error) const
{
    return createHardLink(pathOf(name), target.pathOf(name), error);
}

} // namespace platform
