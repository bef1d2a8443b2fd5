/*
 * Keeps one fixed table of what a backup consists of and answers questions about item names, kinds
 * and paths by walking it. VarnServerLocations then maps each entry of the table to its place in
 * the running server, using folders that it takes from VarnBackupSettings. An item added to the
 * table reaches the lists and lookups here without further change.
 */
#include "VarnBackupItems.h"

#include "VarnBackupSettings.h"
#include "VarnBackupSummary.h"
#include "VarnConstants.h"
#include "VarnDamageRecord.h"
#include "VarnManifest.h"
#include "ZephCommon.h"

namespace varnbackupitems {

// Built on the first call and never changed after, so references and pointers into it, such as
// those from database() and itemOf(), stay valid while the program runs.
const QVector<VarnBackupItem> &all()
{
    static const QVector<VarnBackupItem> items{
        {QStringLiteral("projects"), VarnBackupItem::ProjectsFolder, false, false},
        {QStringLiteral("report"), VarnBackupItem::DataFolder, false, false},
        {QStringLiteral("ocr"), VarnBackupItem::DataFolder, false, false},
        // A live PostgreSQL keeps writing: the archive takes a copy made before it begins. PostgreSQL
        // starts only on a data folder that nobody but its owner may read.
        {QStringLiteral("pgsql"), VarnBackupItem::DataFolder, true, true},
        {QStringLiteral("etender"), VarnBackupItem::DataFolder, false, false},
        {varnconst::kServerDbName, VarnBackupItem::Database, true, false},
    };
    return items;
}

QStringList names()
{
    QStringList list;
    for (const VarnBackupItem &item : all())
        list << item.name;
    return list;
}

QVector<VarnBackupItem> folders()
{
    QVector<VarnBackupItem> list;
    for (const VarnBackupItem &item : all()) {
        if (!item.isDatabase())
            list << item;
    }
    return list;
}

namespace {

// Returns the first item of the kind, so it suits only kinds that stand once in the table, not
// DataFolder, which four items share. A kind with no item runs into Q_UNREACHABLE, which is
// undefined behaviour: the table must keep its Database and ProjectsFolder entries.
const VarnBackupItem &itemOfKind(VarnBackupItem::Kind kind)
{
    for (const VarnBackupItem &item : all()) {
        if (item.kind == kind)
            return item;
    }
    Q_UNREACHABLE();
}

} // namespace

const VarnBackupItem &database()
{
    return itemOfKind(VarnBackupItem::Database);
}

const VarnBackupItem &projects()
{
    return itemOfKind(VarnBackupItem::ProjectsFolder);
}

bool isItemName(const QString &name)
{
    for (const VarnBackupItem &item : all()) {
        if (item.name == name)
            return true;
    }
    return false;
}

const VarnBackupItem *itemOf(const QString &relativePath)
{
    // "pgsql/base/1" gives "pgsql"; a path that begins with "/" gives an empty first part, which
    // matches no item.
    const QString first = relativePath.section(QLatin1Char('/'), 0, 0);
    for (const VarnBackupItem &item : all()) {
        if (item.name == first)
            return &item;
    }
    return nullptr;
}

bool isItemPath(const QString &relative)
{
    const QString first = relative.section(QLatin1Char('/'), 0, 0);
    // The database is a file, so nothing can lie below it: "VarnServerDB.db" passes and
    // "VarnServerDB.db/x" does not, though itemOf() returns the database for both.
    if (first == database().name)
        return relative == first;
    return isItemName(first);
}

const QStringList &companionFileNames()
{
    static const QStringList names{varnmanifest::kFileName, varndamagerecord::kFileName,
                                   kDamagedDatabaseFile,    kUnprovenDatabaseFile,
                                   kTablespacesFile,        varnbackupsummary::kFileName};
    return names;
}

bool isBackupFileName(const QString &name)
{
    return isItemName(name) || companionFileNames().contains(name);
}

} // namespace varnbackupitems

QString VarnServerLocations::sourceOf(const VarnBackupItem &item) const
{
    if (item.kind == VarnBackupItem::ProjectsFolder)
        return projectsFolder;
    // databaseFolder moves the database alone; the data folders still come from serverFolder.
    if (item.kind == VarnBackupItem::Database && !databaseFolder.isEmpty())
        return databaseFolder + varnconst::kSeparator + item.name;
    return serverFolder + varnconst::kSeparator + item.name;
}

QStringList VarnServerLocations::sources() const
{
    QStringList list;
    for (const VarnBackupItem &item : varnbackupitems::all())
        list << sourceOf(item);
    return list;
}

VarnServerLocations VarnServerLocations::current()
{
    return of(VarnBackupSettings::read());
}

VarnServerLocations VarnServerLocations::of(const VarnBackupSettings &settings)
{
    // Reading the settings creates nothing, so the default folder is made here. A configured
    // folder that is missing is not created.
    if (settings.projectsFolderIsDefault)
        forceDirectories(settings.projectsFolder);
    // databaseFolder stays empty, which makes sourceOf() place the database in serverFolder until
    // a caller sets it.
    VarnServerLocations locations;
    locations.serverFolder = settings.serverFolder;
    locations.projectsFolder = settings.projectsFolder;
    return locations;
}
