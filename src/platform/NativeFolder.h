#pragma once
// An open folder whose entries are named by their names alone: on Linux a directory descriptor and the
// *at calls (fstatat, openat, mkdirat, linkat), so that a walk over a large tree does not look every
// whole path up again; on Windows the folder's path with the path calls of NativeFiles.h. Links among
// the entries are never followed.

#include "HardLink.h"
#include "NativeFiles.h"

namespace platform {

class NativeFolder
{
public:
    NativeFolder() = default;
    ~NativeFolder();
    NativeFolder(const NativeFolder &) = delete;
    NativeFolder &operator=(const NativeFolder &) = delete;

    // Opens the folder at path; a link there is followed only when followLink.
    bool open(const NativeString &path, bool followLink, NativeError &error);
    // Opens the folder name inside parent, never through a link.
    bool open(const NativeFolder &parent, const NativeString &name, NativeError &error);
    bool isOpen() const { return opened; }
    const NativeString &path() const { return where; }
    NativeString pathOf(const NativeString &name) const { return joinPath(where, name); }

    bool list(std::vector<NativeString> &names, NativeError &error) const;
    // The entry name, not followed; a missing entry is no failure.
    bool status(const NativeString &name, EntryStatus &status, NativeError &error) const;
    bool makeFolder(const NativeString &name, NativeError &error) const;
    // copyFileData from the entry name to the new entry name in target; written: the copy as it now is.
    // Linux also starts a durable copy's write-back at once, so that a flush of the whole file system
    // later finds little left to write.
    CopyOutcome copyFile(const NativeString &name, const NativeFolder &target, std::uint64_t &bytes,
                         EntryStatus &written, NativeError &error, const DataSink *sink,
                         bool durable = true) const;
    CopyOutcome copyLink(const NativeString &name, const NativeFolder &target, NativeError &error) const;
    // createHardLink of the entry name as the new entry name in target.
    HardLinkOutcome linkInto(const NativeString &name, const NativeFolder &target, NativeError &error) const;

private:
    NativeString where;
    bool opened = false;
#ifndef _WIN32
    int fd = -1;
#endif
};

} // namespace platform
