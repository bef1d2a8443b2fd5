/*
 * Decides by the parts of a relative path alone, without looking at the disk, what a backup or a
 * restore skips. leftOutOfRestore strips the item's folder and asks leftOutOfBackup, so both
 * follow one set of rules.
 */
#include "VarnPgExclusions.h"

#include <QStringList>

namespace varnpgsql {

namespace {

const QStringList &runtimeFiles()
{
    static const QStringList names{QStringLiteral("postmaster.pid"), QStringLiteral("postmaster.opts")};
    return names;
}

// The folders stay (PostgreSQL wants them there); only what is in them is left out.
const QStringList &foldersKeptEmpty()
{
    static const QStringList names{QStringLiteral("pg_replslot"),  QStringLiteral("pg_dynshmem"),
                                   QStringLiteral("pg_notify"),    QStringLiteral("pg_serial"),
                                   QStringLiteral("pg_snapshots"), QStringLiteral("pg_stat_tmp"),
                                   QStringLiteral("pg_subtrans")};
    return names;
}

} // namespace

bool leftOutOfBackup(const QString &relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty path is the data folder itself, which stays.
    if (parts.isEmpty())
        return false;
    // Only at the top level: "base/postmaster.pid" is kept.
    if (parts.size() == 1 && runtimeFiles().contains(parts.first()))
        return true;
    // "pg_notify" alone is kept, "pg_notify/0000" is not.
    if (parts.size() > 1 && foldersKeptEmpty().contains(parts.first()))
        return true;
    // Temporary files and their folders, in any tablespace.
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1String("pgsql_tmp")))
            return true;
    }
    return false;
}

bool leftOutOfRestore(const QString &relative)
{
    // The slash belongs to the prefix, so a sibling such as "pgsql_old/postmaster.pid" does not
    // match.
    const QString prefix = QStringLiteral("pgsql/");
    return relative.startsWith(prefix) && leftOutOfBackup(relative.mid(prefix.size()));
}

} // namespace varnpgsql
