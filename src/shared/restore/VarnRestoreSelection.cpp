/*
 * Turns the names given for a partial restore into paths below the backup, or into one refusal
 * with its message. Resolver reads the backup through BackupContents and tries each name first as
 * a path in an item, then as a project GUID, and last as a project name in the backup's database.
 * The first name that fails ends the run and drops the paths gathered before it. Otherwise the
 * paths are thinned out so that none lies below another. contains is the shared test for "this
 * path or below it", and it takes an empty list as the whole backup.
 */
#include "VarnRestoreSelection.h"

#include "VarnArchiveEntry.h"
#include "VarnBackupItems.h"
#include "VarnConstants.h"
#include "VarnProjectNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

#include <zip.h>

namespace varnrestoreselection {

namespace {

// What a backup holds, as paths below it: an archive's entries by the names a restore would write them
// under, or the folder backup's own entries.
class BackupContents
{
public:
    // A folder backup is only remembered here and looked up on demand. An archive has its names
    // copied into entries and is closed again before the constructor ends.
    explicit BackupContents(const QString &backupPath)
    {
        const QFileInfo backup(backupPath);
        if (backup.isDir() && !backup.isSymLink()) {
            folder = backupPath;
            return;
        }
        int code = 0;
        const std::unique_ptr<zip_t, void (*)(zip_t *)> archive(
            zip_open(QFile::encodeName(backupPath).constData(), ZIP_RDONLY, &code), zip_discard);
        // False only for an archive that does not open; a folder backup returned earlier and keeps
        // the default.
        readable = archive != nullptr;
        const zip_int64_t count = archive ? zip_get_num_entries(archive.get(), 0) : 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            const QString relative = varnarchiveentry::safeRelativePath(
                varnarchiveentry::nameOf(archive.get(), static_cast<zip_uint64_t>(i)));
            // An entry without a safe relative name is left out, so no request can match it.
            if (!relative.isEmpty())
                entries << relative;
        }
    }

    bool isReadable() const { return readable; }

    bool holds(const QString &relative) const
    {
        if (!folder.isEmpty()) {
            const QFileInfo entry(folder + QLatin1Char('/') + relative);
            return entry.exists() || entry.isSymLink();
        }
        // An archive may lack an entry for a folder itself, so an entry below it is proof enough.
        // The slash keeps "ocr" from matching "ocr2/a".
        const QString below = relative + QLatin1Char('/');
        for (const QString &entry : entries) {
            if (entry == relative || entry.startsWith(below))
                return true;
        }
        return false;
    }

    // The names directly below the folder parent of the backup.
    QStringList namesBelow(const QString &parent) const
    {
        if (!folder.isEmpty())
            return QDir(folder + QLatin1Char('/') + parent)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QStringList names;
        const QString below = parent + QLatin1Char('/');
        for (const QString &entry : entries) {
            if (!entry.startsWith(below))
                continue;
            // With parent "projects", the entry "projects/P/x/y" leaves "P/x/y" and gives "P".
            // Every further entry under P gives the same name, hence the check for duplicates.
            const QString name = entry.mid(below.size()).section(QLatin1Char('/'), 0, 0);
            if (!name.isEmpty() && !names.contains(name))
                names << name;
        }
        return names;
    }

private:
    QString folder; // a folder backup; empty for an archive
    QStringList entries;
    bool readable = true;
};

// A GUID as the project files carry it, with or without its braces.
QString braceGuid(const QString &what)
{
    // Only the shape is tested: five groups of word characters joined by hyphens, so "a-b-c-d-e"
    // passes as "{a-b-c-d-e}". A match is therefore no proof that such a project exists.
    static const QRegularExpression guid(QStringLiteral("^\\{?(\\w+-\\w+-\\w+-\\w+-\\w+)\\}?$"));
    const QRegularExpressionMatch match = guid.match(what);
    return match.hasMatch() ? QLatin1Char('{') + match.captured(1) + QLatin1Char('}') : QString();
}

QString itemNames()
{
    return varnbackupitems::names().join(QStringLiteral(", "));
}

// The files of the project guid in the backup, as paths below it.
QStringList projectPaths(const BackupContents &contents, const QString &guid)
{
    const QString projects = varnbackupitems::projects().name;
    QStringList paths;
    for (const QString &name : contents.namesBelow(projects)) {
        const QString path = projects + QLatin1Char('/') + name;
        if (varnprojectnames::isProjectPath(path, guid))
            paths << path;
    }
    return paths;
}

// Collects its answer in resolved over one run of resolve. The take functions return true once
// they have added paths; takeName alone may return false without a refusal, which means that the
// name is simply unknown.
class Resolver
{
public:
    Resolver(const QString &backupPath, bool intoServer)
        : backupPath(backupPath), contents(backupPath), intoServer(intoServer)
    {
    }

    Resolved resolve(const QStringList &whats)
    {
        // Checked first, since an unreadable archive has no entries and each name would wrongly be
        // reported as absent from the backup.
        if (!contents.isReadable())
            return refuse(Refusal::NotInBackup,
                          QStringLiteral("the backup %1 cannot be read as an archive").arg(backupPath));
        for (const QString &what : whats) {
            // The refusal and its message are already in resolved.
            if (!take(what))
                return resolved;
        }
        // A path below another one comes back with it.
        QStringList kept;
        for (const QString &path : resolved.paths) {
            // For "report" and "report/a", the second lies below the first and is dropped.
            // Comparing with other != path keeps a path from ruling itself out; exact repeats are
            // caught by kept.
            const bool below =
                std::any_of(resolved.paths.begin(), resolved.paths.end(),
                            [&](const QString &other) { return other != path && contains({other}, path); });
            if (!below && !kept.contains(path))
                kept << path;
        }
        resolved.paths = kept;
        return resolved;
    }

private:
    Resolved refuse(Refusal refusal, const QString &problem)
    {
        resolved.refusal = refusal;
        resolved.problem = problem;
        // An empty list means everything to contains, so a caller has to check the refusal before
        // it uses the paths.
        resolved.paths.clear();
        return resolved;
    }

    bool take(const QString &what)
    {
        if (what.trimmed().isEmpty()) {
            refuse(Refusal::NotInBackup, QStringLiteral("an empty name was given to --only"));
            return false;
        }
        const QString relative = varnarchiveentry::safeRelativePath(what);
        // Paths come first: a name that is also an item or lies below one is taken as that, even
        // if a project bears it too.
        if (!relative.isEmpty() && varnbackupitems::itemOf(relative))
            return takePath(what, relative);
        const QString guid = braceGuid(what);
        if (!guid.isEmpty()) {
            const QStringList paths = projectPaths(contents, guid);
            // Without files for this GUID the text may still be a project's name, so the search
            // goes on.
            if (!paths.isEmpty())
                return takeProject(guid, paths);
        }
        // A project's name may hold any character, "/" too: it is only ever a bound parameter.
        const bool looksLikePath = what.contains(QLatin1Char('/')) || what.contains(QLatin1Char('\\'));
        if (takeName(what, looksLikePath))
            return true;
        // takeName has given a more exact reason, which the general messages below would
        // overwrite.
        if (resolved.refusal != Refusal::None)
            return false;
        if (looksLikePath)
            refuse(Refusal::Unsafe, QStringLiteral("'%1' is not a path below an item of the backup (%2); "
                                                   "absolute paths and '..' are refused")
                                        .arg(what, itemNames()));
        else
            refuse(Refusal::NotInBackup,
                   QStringLiteral("the backup holds no project named '%1' and no item or project GUID so "
                                  "called (items: %2)")
                       .arg(what, itemNames()));
        return false;
    }

    // A project by its name in the backup's project database. False, with nothing refused, when no
    // project bears it.
    bool takeName(const QString &name, bool looksLikePath)
    {
        QStringList guids;
        QString problem;
        if (!varnprojectnames::guidsNamed(backupPath, name, guids, problem)) {
            // For text that looks like a path, a failed lookup is passed over here, and take then
            // refuses it as an unsafe path.
            if (!looksLikePath)
                refuse(Refusal::NotInBackup,
                       QStringLiteral("'%1' cannot be looked up as a project's name: %2; name the project by "
                                      "its GUID")
                           .arg(name, problem));
            return false;
        }
        // The same GUID listed twice is one project, not an ambiguous name.
        guids.removeDuplicates();
        if (guids.isEmpty())
            return false;
        if (guids.size() > 1) {
            refuse(Refusal::Ambiguous,
                   QStringLiteral("%1 projects are named '%2' in the backup: %3; name the one to restore by "
                                  "its GUID")
                       .arg(guids.size())
                       .arg(name, guids.join(QStringLiteral(", "))));
            return false;
        }
        // The database can list a project whose files are not in the backup.
        const QStringList paths = projectPaths(contents, guids.first());
        if (paths.isEmpty()) {
            refuse(
                Refusal::NotInBackup,
                QStringLiteral("the project '%1' (%2) has no files in the backup").arg(name, guids.first()));
            return false;
        }
        return takeProject(guids.first(), paths);
    }

    bool takeProject(const QString &guid, const QStringList &paths)
    {
        // GUIDs that differ only in case are one project. Repeated paths may be added here, as
        // resolve removes them at the end.
        if (!resolved.projectGuids.contains(guid, Qt::CaseInsensitive))
            resolved.projectGuids << guid;
        resolved.paths << paths;
        return true;
    }

    bool takePath(const QString &what, const QString &relative)
    {
        // take has already checked that itemOf finds an item for this path.
        const VarnBackupItem &item = *varnbackupitems::itemOf(relative);
        const bool wholeOnly = item.isDatabase() || item.name == varnconst::kPgsqlItem;
        // relative equals the item's name only when the item as a whole was asked for; anything
        // longer is a part of it.
        if (wholeOnly && relative != item.name) {
            refuse(Refusal::OnlyWhole,
                   QStringLiteral("'%1' is a part of %2, which comes back only whole (a part of it does not "
                                  "fit the rest of the server's data); restore %2 whole into the server, or "
                                  "the whole backup with --to to look into it")
                       .arg(what, item.name));
            return false;
        }
        if (wholeOnly && !intoServer) {
            refuse(Refusal::OnlyWhole,
                   QStringLiteral("%1 comes back only into the server data folder, with the web service "
                                  "stopped; to look into it elsewhere restore the whole backup with --to")
                       .arg(item.name));
            return false;
        }
        // Tested after the rules on whole items, so a forbidden part is refused as such whether or
        // not the backup holds it.
        if (!contents.holds(relative)) {
            refuse(Refusal::NotInBackup, QStringLiteral("the backup holds no %1").arg(relative));
            return false;
        }
        resolved.paths << relative;
        return true;
    }

    const QString backupPath;
    const BackupContents contents;
    const bool intoServer;
    Resolved resolved;
};

} // namespace

bool contains(const QStringList &paths, const QString &relative)
{
    // No selection stands for a whole restore.
    if (paths.isEmpty())
        return true;
    for (const QString &path : paths) {
        // For the path "ocr", "ocr/a" has its slash at index 3 and matches, while "ocr2" has a "2"
        // there and does not. The size test comes first so that at() stays within the string.
        if (relative == path ||
            (relative.size() > path.size() && relative.startsWith(path) && relative.at(path.size()) == '/'))
            return true;
    }
    return false;
}

Resolved resolve(const QString &backupPath, const QStringList &whats, bool intoServer)
{
    // A new Resolver for each call, so no paths or refusal carry over from an earlier one.
    return Resolver(backupPath, intoServer).resolve(whats);
}

QStringList projectEntriesIn(const QString &projectsFolder, const QString &guid)
{
    const QString projects = varnbackupitems::projects().name + QLatin1Char('/');
    QStringList names;
    for (const QString &name :
         QDir(projectsFolder)
             .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // isProjectPath is given a path below the backup, so the item's name goes in front for the
        // test. The result holds bare names, unlike that of projectPaths.
        if (varnprojectnames::isProjectPath(projects + name, guid))
            names << name;
    }
    return names;
}

} // namespace varnrestoreselection
