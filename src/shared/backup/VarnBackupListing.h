#pragma once
// The files a backup holds, each with its size and modification time, read without opening any file's
// data: a folder backup's manifest, an archive's central directory. A folder backup made before backups
// carried a manifest, or whose manifest is damaged, is listed from its folder's own entries instead.
// Only what lies below the backup's items is listed: the marks a backup keeps beside them are no files
// of the server.

#include <QString>

#include <cstdint>
#include <functional>

struct VarnListedFile
{
    QString path;                // below the backup, "/" between names; bytes that are not text as \xNN
    std::uint64_t size = 0;      // bytes of the file (an archive entry's uncompressed size)
    std::int64_t modifiedNs = 0; // since 1970, UTC
};

namespace varnbackuplisting {

using FileVisitor = std::function<void(const VarnListedFile &file)>;

// Calls visit for every file of the backup at backupPath (a folder or an archive). False with the
// reason in problem when the backup cannot be listed; note says how a folder backup was listed when its
// manifest could not serve (empty otherwise).
bool forEachFile(const QString &backupPath, const FileVisitor &visit, QString &problem, QString &note);

} // namespace varnbackuplisting
