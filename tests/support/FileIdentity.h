#pragma once
// Which file a path names, as the file system sees it: for the tests of hard-linked backups and copies.

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The entry at path (a link is not followed); all zero when there is none.
inline struct stat statOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// True when a and b are two names of one file.
inline bool sameFile(const QString &a, const QString &b)
{
    const struct stat x = statOf(a);
    const struct stat y = statOf(b);
    return x.st_ino != 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
