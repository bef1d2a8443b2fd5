#pragma once
// Where a path lies on the disk: its nearest part that exists, and the place it names once links and
// ".." are followed, so that two paths that reach the same folder by different ways compare equal.

#include <QString>

// path itself when it exists, else the nearest folder above it that does (a folder about to be made lies
// on that folder's volume); the root when nothing does.
QString nearestExistingPath(const QString &path);
// path absolute, with every link and ".." of its existing part followed; the parts that do not exist yet
// are appended as written.
QString resolvedPath(const QString &path);
// True when path is folder or lies below it, both resolved; letters compared without case on Windows,
// whose file names ignore it.
bool isSameOrBelow(const QString &path, const QString &folder);
