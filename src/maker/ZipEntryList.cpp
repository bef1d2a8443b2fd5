// What entries an archive gets: the walk over the folders given to addFolder, and the names of the
// entries.

#include "ZipEntryList.h"

#include "NativeFiles.h"

#include <QFileInfo>

namespace {

// Zip entry names use "/" whatever the platform; a name never starts at the root.
QString entryName(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

} // namespace

QString uniqueEntryName(const QString &name, QSet<QString> &used)
{
    QString candidate = name;
    const bool folder = name.endsWith(QLatin1Char('/'));
    const QString stem = folder ? name.chopped(1) : name;
    int dot = stem.lastIndexOf(QLatin1Char('.'));
    if (folder || dot <= stem.lastIndexOf(QLatin1Char('/')) + 1)
        dot = stem.size();
    for (int number = 2; used.contains(candidate); ++number) {
        candidate = stem.left(dot) + QLatin1Char('_') + QString::number(number) + stem.mid(dot) +
                    (folder ? QStringLiteral("/") : QString());
    }
    used.insert(candidate);
    return candidate;
}

void ZipEntryList::addFolder(const QString &folder, const QString &baseFolder, bool recursive)
{
    if (!QFileInfo(folder).isDir())
        return;
    QSet<QString> openFolders;
    addTree(folder, QDir(baseFolder), recursive, openFolders);
}

void ZipEntryList::addFile(const QString &name, const QString &sourceFile)
{
    entries.push_back({entryName(name), sourceFile});
}

void ZipEntryList::addTree(const QString &folder, const QDir &base, bool recursive,
                           QSet<QString> &openFolders)
{
    const QFileInfo info(folder);
    // A link back to a folder being walked would lead round in a circle.
    const QString canonical = info.canonicalFilePath();
    if (openFolders.contains(canonical))
        return;
    if (!requireTextNames(folder))
        return;
    openFolders.insert(canonical);
    const QFileInfoList children = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    bool holdsSomething = false;
    for (const QFileInfo &entry : children) {
        if (entry.isDir()) {
            holdsSomething = true;
            if (recursive)
                addTree(entry.filePath(), base, recursive, openFolders);
        } else if (entry.isFile()) {
            holdsSomething = true;
            entries.push_back({entryName(base.relativeFilePath(entry.filePath())), entry.filePath()});
        }
        // Pipes, sockets, devices and dangling links hold no file data.
    }
    // An empty folder is kept as a folder entry, so that extracting the archive recreates it.
    if (!holdsSomething)
        entries.push_back({entryName(base.relativeFilePath(folder)) + QLatin1Char('/'), folder});
    openFolders.remove(canonical);
}

// Qt does not list a name that is not valid text, and an archive could not store it: such a file
// makes the archive fail rather than go missing from it unseen. False when the folder cannot be
// listed at all (Qt would list it as empty), with the system's reason.
bool ZipEntryList::requireTextNames(const QString &folder)
{
    const platform::NativeString native = platform::nativePath(folder.toStdWString());
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(native, names, error)) {
        problems << QStringLiteral("cannot list %1: %2").arg(folder, QString::fromStdString(error.text));
        return false;
    }
    for (const platform::NativeString &name : names) {
        if (!platform::isTextName(name))
            problems << QStringLiteral("the name of %1 is not valid text; rename it to back it up")
                            .arg(QString::fromStdString(
                                platform::displayPath(platform::joinPath(native, name))));
    }
    return true;
}
