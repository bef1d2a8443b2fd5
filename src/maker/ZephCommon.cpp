#include "ZephCommon.h"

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
    return QFile::copy(source, target);
}
