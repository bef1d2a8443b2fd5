#pragma once
// Files and folders named by the system's own path type: bytes on Linux, UTF-16 on Windows. A name that
// is not valid text in the system's encoding (bytes that are not UTF-8, a lone surrogate) passes through
// unchanged, so a copy keeps it under its own name. Links are never followed below the path given.

#include "NativeError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;

enum class EntryType
{
    Missing,
    File,
    Folder,
    Link,
    Other
};

struct EntryStatus
{
    EntryType type = EntryType::Missing;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the Unix epoch
    std::uint32_t attributes = 0; // permission bits (Linux), file attributes (Windows)
};

// A path given as text (the configured folders) in the system's own form.
NativeString nativePath(const std::wstring &path);
// path + separator + name.
NativeString joinPath(const NativeString &folder, const NativeString &name);
// The path as UTF-8 for a log line; bytes that are not text appear as \xNN.
std::string displayPath(const NativeString &path);
// True when name is valid text in the system's encoding.
bool isTextName(const NativeString &name);

// The entry at path; a link is described as a link unless followLink. A missing entry is no failure.
bool entryStatus(const NativeString &path, bool followLink, EntryStatus &status, NativeError &error);
// The names in folder (without "." and ".."), hidden ones included.
bool listFolder(const NativeString &folder, std::vector<NativeString> &names, NativeError &error);
// Creates one folder, open to its owner only; fails when path exists.
bool makeFolder(const NativeString &path, NativeError &error);
// Gives a copied folder its source's permissions and modification time, once its content is written.
bool applyFolderStatus(const NativeString &path, const EntryStatus &source, NativeError &error);
// Gives the file at path (not followed) the modification time and the permissions (Linux) or kept
// attributes (Windows) of status; a read-only file takes its new time too.
bool applyFileStatus(const NativeString &path, const EntryStatus &status, NativeError &error);

enum class CopyOutcome
{
    Copied,
    SourceGone,
    Failed
};
// Receives a file's data block by block as it is read (content hashes of folder backups).
using DataSink = std::function<void(const char *data, std::size_t size)>;
// Copies a file's data to a new target (never through an existing name) with the source's permissions and
// modification time. SourceGone: the source no longer exists. A failed copy leaves no target behind.
// With a sink, every byte copied also passes through it, in order, on this one read.
// On Windows the copy is also flushed (NativeFlush.h) before the call returns, unless it is not durable
// (a scratch copy, read once and removed).
CopyOutcome copyFileData(const NativeString &source, const NativeString &target, std::uint64_t &bytes,
                         NativeError &error, const DataSink *sink = nullptr, bool durable = true);
// Recreates the symbolic link source at target, pointing where source points.
CopyOutcome copySymbolicLink(const NativeString &source, const NativeString &target, NativeError &error);

// Removes one name of a file (or a link) without touching the attributes of the file, which further
// hard links may share: a read-only file is removed as it is wherever the system allows.
bool removeFileName(const NativeString &path, NativeError &error);
// Removes path and everything below it; links are removed, never followed, and no file's attributes are
// changed (folders, which links never share, are opened up where needed). What cannot be removed stays
// and everything else goes. True when path is gone.
bool removeTree(const NativeString &path, NativeError &error);
// True when the entry at path (not followed) belongs to the account this process runs as. On Windows the
// temporary folder is the user's own, so every entry in it counts as the user's.
bool isOwnedByCurrentUser(const NativeString &path);
// Renames within one volume; fails when target exists.
bool renameEntry(const NativeString &source, const NativeString &target, NativeError &error);

} // namespace platform
