/*
 * Converts tablespaces between links in the data folder and real folders held in their place.
 * bringInside swaps each link for the folder written under holder, while recordLines and
 * recordedIn carry the original locations through a backup as text. VarnPgTablespacePlacement goes
 * the other way: place moves a held folder out to its location and links it. Its list of placed
 * tablespaces is the journal that undo works back through and keep discards.
 */
#include "VarnPgTablespaces.h"

#include "FolderLink.h"
#include "VarnBackupItems.h"
#include "VarnFileUtils.h"
#include "VarnNativePath.h"
#include "VarnTreeCopy.h"
#include "VarnUnprovenDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Sorted by name, so results come in a stable order. The System filter also brings in links whose
// target is gone.
QFileInfoList entriesOf(const QString &dataFolder)
{
    return QDir(dataFolder + QLatin1Char('/') + varnpgtablespaces::kLinkFolder)
        .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Qt reports Windows junctions separately from symbolic links, so both are asked.
bool isLink(const QFileInfo &entry)
{
    return entry.isSymLink() || entry.isJunction();
}

// Keeps a location on one line of the record. Backslashes are doubled first; done last, that would
// also double the ones added for line breaks.
QString escaped(QString location)
{
    return location.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

QString unescaped(const QString &text)
{
    QString plain;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A single backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            plain += c;
            continue;
        }
        // Taking the next character here keeps pairs together: C:\\new reads back as C:\new,
        // because the second backslash is used up before the n is seen.
        const QChar next = text.at(++i);
        plain += next == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                 : next == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                                            : next;
    }
    return plain;
}

// Moves the entry from into to: one rename where both lie on one volume, else a copy, times and
// permissions kept, and the original removed.
bool moveEntry(const QString &from, const QString &to, QString &failure)
{
    platform::NativeError error;
    if (platform::renameEntry(native(from), native(to), error))
        return true;
    if (QFileInfo(from).isDir()) {
        VarnTreeCopy copy(false);
        if (!copy.copyFolder(from, to, QString())) {
            failure = copy.failure();
            return false;
        }
    } else if (!QFile::copy(from, to)) {
        failure = QStringLiteral("cannot copy %1 to %2").arg(from, to);
        return false;
    }
    // The original goes only after the copy is complete; failing to remove it fails the move.
    return removeTree(from, &failure);
}

} // namespace

namespace varnpgtablespaces {

VarnPgTablespaces linkedFrom(const QString &dataFolder)
{
    VarnPgTablespaces tablespaces;
    for (const QFileInfo &entry : entriesOf(dataFolder)) {
        if (isLink(entry))
            tablespaces.append({entry.fileName(), entry.symLinkTarget()});
    }
    return tablespaces;
}

QStringList heldInside(const QString &dataFolder)
{
    QStringList names;
    for (const QFileInfo &entry : entriesOf(dataFolder)) {
        // isDir follows links, so without the link test a linked tablespace would count as held
        // inside.
        if (!isLink(entry) && entry.isDir())
            names << entry.fileName();
    }
    return names;
}

QString firstLink(const QString &dataFolder)
{
    for (const QFileInfo &entry : entriesOf(dataFolder)) {
        if (isLink(entry))
            return kLinkFolder + QLatin1Char('/') + entry.fileName();
    }
    return QString();
}

QStringList recordLines(const VarnPgTablespaces &tablespaces)
{
    QStringList lines;
    for (const VarnPgTablespace &tablespace : tablespaces)
        lines << varnbackupitems::kTablespaceMark + tablespace.oid + QLatin1Char(' ') +
                     escaped(tablespace.location);
    return lines;
}

VarnPgTablespaces recordedIn(const QString &backupPath)
{
    VarnPgTablespaces tablespaces;
    for (const QString &line : varnunproven::markedLines(backupPath, varnbackupitems::kTablespacesFile,
                                                         varnbackupitems::kTablespaceMark)) {
        // Splits at the first space only, as the location may hold more: "16400 /srv/my data"
        // gives 16400 and /srv/my data. A line with no space, or nothing before it, is skipped.
        const int space = line.indexOf(QLatin1Char(' '));
        if (space > 0)
            tablespaces.append({line.left(space), unescaped(line.mid(space + 1))});
    }
    return tablespaces;
}

QString locationOf(const VarnPgTablespaces &tablespaces, const QString &oid)
{
    for (const VarnPgTablespace &tablespace : tablespaces) {
        if (tablespace.oid == oid)
            return tablespace.location;
    }
    // An oid that is not listed gives an empty location, which place refuses.
    return QString();
}

bool bringInside(const QString &dataFolder, const QString &holder, QString &failure)
{
    platform::NativeError error;
    for (const VarnPgTablespace &tablespace : linkedFrom(dataFolder)) {
        const QString link = dataFolder + QLatin1Char('/') + kLinkFolder + QLatin1Char('/') + tablespace.oid;
        const QString written = holder + QLatin1Char('/') + tablespace.oid;
        // Checked before the link is removed, so a tablespace that was not written keeps its link.
        if (!QFileInfo(written).isDir()) {
            failure = QStringLiteral("the tablespace %1 (at %2) was not written into %3")
                          .arg(tablespace.oid, tablespace.location, written);
            return false;
        }
        if (!removeTree(link, &failure))
            return false;
        // There is no fallback to copying as in moveEntry, so holder must lie where a plain rename
        // into the data folder works.
        if (!platform::renameEntry(native(written), native(link), error)) {
            failure = QStringLiteral("cannot move %1 to %2: %3")
                          .arg(written, link, QString::fromStdString(error.text));
            return false;
        }
    }
    // Reached only when every linked tablespace has been moved in; anything else still in holder
    // goes with it.
    return removeTree(holder, &failure);
}

} // namespace varnpgtablespaces

// Refuses an unusable location before changing anything. A failure after the journal entry is
// added leaves the work half done, for undo to take away.
bool VarnPgTablespacePlacement::place(const QString &oid, const QString &location, QString &failure)
{
    const QString held =
        dataFolder + QLatin1Char('/') + varnpgtablespaces::kLinkFolder + QLatin1Char('/') + oid;
    if (location.isEmpty()) {
        failure = QStringLiteral("the backup does not say where the tablespace %1 belongs")
                      .arg(varnpgtablespaces::kLinkFolder + QLatin1Char('/') + oid);
        return false;
    }
    const QString target = QDir(location).absolutePath();
    const QFileInfo there(target);
    // A missing folder or an existing empty one is accepted. Links are refused even when their
    // target is gone, which exists() alone would not notice.
    if (there.isSymLink() || there.isJunction() || (there.exists() && !there.isDir()) ||
        (there.isDir() &&
         !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))) {
        failure = QStringLiteral("the tablespace folder %1 is not empty").arg(target);
        return false;
    }
    // Added before the first change, so that undo knows of a placement that fails midway. The
    // reference below holds only while nothing more is appended to placed.
    placed.append({held, target, {}, {}});
    Placed &now = placed.last();
    // Made folder by folder, to know what to take away again; nobody but the owner may look in.
    QStringList missing;
    // Walks up to the first folder that exists, or to the root, whose path is its own parent. With
    // only /srv present, /srv/a/b gives /srv/a, then /srv/a/b.
    for (QString folder = target; !QFileInfo::exists(folder) && QFileInfo(folder).path() != folder;
         folder = QFileInfo(folder).path())
        missing.prepend(folder);
    for (const QString &folder : missing) {
        if (!QDir().mkdir(folder)) {
            failure = QStringLiteral("cannot create the folder %1").arg(folder);
            return false;
        }
        // Noted only once made, so undo does not touch folders that were there before.
        now.madeFolders << folder;
    }
    // A folder that already existed keeps its permissions.
    if (!missing.isEmpty())
        QFile::setPermissions(target,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString &name :
         QDir(held).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString to = target + QLatin1Char('/') + name;
        now.moved << to; // a copy that stops half-way is taken away too
        if (!moveEntry(held + QLatin1Char('/') + name, to, failure))
            return false;
    }
    platform::NativeError error;
    // rmdir takes only an empty folder, so the link can replace the held folder only after all its
    // entries have moved.
    if (!QDir().rmdir(held) || !platform::makeFolderLink(native(held), native(target), error)) {
        failure = QStringLiteral("cannot link %1 to %2%3")
                      .arg(held, target,
                           error.text.empty() ? QString()
                                              : QStringLiteral(": ") + QString::fromStdString(error.text));
        return false;
    }
    return true;
}

// Accepts the placements and returns one line for each, the link relative to the data folder and
// its location. With the journal cleared, a later undo does nothing.
QStringList VarnPgTablespacePlacement::keep()
{
    QStringList kept;
    for (const Placed &tablespace : placed)
        kept << QDir(dataFolder).relativeFilePath(tablespace.link) + QStringLiteral(": ") +
                    tablespace.location;
    placed.clear();
    return kept;
}

// Goes backwards, since a later tablespace may lie in a folder made for an earlier one. Moved
// entries are deleted, not put back into the data folder.
void VarnPgTablespacePlacement::undo()
{
    for (auto it = placed.crbegin(); it != placed.crend(); ++it) {
        const QFileInfo link(it->link);
        // If place failed before linking, the real held folder still stands here and is left
        // alone.
        if (link.isSymLink() || link.isJunction())
            removeTree(it->link);
        for (const QString &moved : it->moved)
            removeTree(moved);
        // Deepest first, as rmdir fails on a folder that still holds something; one that has
        // gained other content therefore stays.
        for (auto folder = it->madeFolders.crbegin(); folder != it->madeFolders.crend(); ++folder)
            QDir().rmdir(*folder);
    }
    placed.clear();
}
