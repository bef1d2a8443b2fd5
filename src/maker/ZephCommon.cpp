#include "ZephCommon.h"

#include "NativeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool forceDirectories(const QString &folder)
{
    return !folder.isEmpty() && QDir().mkpath(folder);
}

bool copyFile(const QString &source, const QString &target, bool overwrite)
{
    if (!QFileInfo(source).isFile())
        return false;
    if (QFileInfo::exists(target)) {
        if (!overwrite || !QFile::remove(target))
            return false;
    }
    // The target is created anew (never through an existing name) with the source's permissions and
    // times; a failed copy leaves no target behind.
    std::uint64_t bytes = 0;
    platform::NativeError error;
    return platform::copyFileData(platform::nativePath(source.toStdWString()),
                                  platform::nativePath(target.toStdWString()), bytes,
                                  error) == platform::CopyOutcome::Copied;
}
