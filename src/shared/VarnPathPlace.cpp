/*
 * Resolves a path in two pieces: the longest part that exists goes through canonicalFilePath(),
 * the rest is put back as text, and isSameOrBelow() compares two such results.
 */
#include "VarnPathPlace.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

QString nearestExistingPath(const QString &path)
{
    QString existing = QDir(path).absolutePath();
    // The root is its own parent, which ends the climb.
    while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    return existing;
}

QString resolvedPath(const QString &path)
{
    const QString absolute = QDir(path).absolutePath();
    const QString existing = nearestExistingPath(absolute);
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        return absolute;
    const QString rest = absolute.mid(existing.size());
    if (rest.isEmpty())
        return resolved;
    // When only the root exists, "/" and "/new" would join to "//new".
    if (resolved.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/')))
        resolved.chop(1);
    return resolved + rest;
}

bool isSameOrBelow(const QString &path, const QString &folder)
{
#ifdef _WIN32
    constexpr Qt::CaseSensitivity kNameCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity kNameCase = Qt::CaseSensitive;
#endif
    const QString place = resolvedPath(path);
    QString within = resolvedPath(folder);
    if (place.compare(within, kNameCase) == 0)
        return true;
    // The added slash keeps "/data/ab" from counting as below "/data/a".
    if (!within.endsWith(QLatin1Char('/')))
        within += QLatin1Char('/');
    return place.startsWith(within, kNameCase);
}
