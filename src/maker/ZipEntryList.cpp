// What entries an archive gets: the walk over the folders given to addFolder, and the names of the
// entries.

#include "ZipEntryList.h"

#include "JobThreads.h"
#include "NativeFiles.h"

#include <QFileInfo>

namespace {

// Threads that list folders at once: the same as the folder backup's walk.
constexpr unsigned kWalkThreads = 4;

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

// One folder of the walk, as its thread found it.
struct ZipEntryList::Folder
{
    QString path;
    QStringList openAbove; // the canonical paths of the folders it lies in, for links that lead round
    bool skipped = false;  // a link back to a folder it lies in
    bool listed = false;
    QStringList problems; // names that are not text, or why it cannot be listed
    struct Child
    {
        bool folder;
        QString path;
        std::size_t node; // for a folder walked into: its index
    };
    std::vector<Child> children; // in name order
};

void ZipEntryList::addFolder(const QString &folder, const QString &baseFolder, bool recursive)
{
    if (!QFileInfo(folder).isDir())
        return;
    // The folders are listed on several threads (a server holds tens of thousands of files in thousands
    // of folders, each listed, and each of its entries looked at), and their entries are then added in
    // the order of a walk by name on one thread.
    std::vector<std::unique_ptr<Folder>> folders;
    folders.push_back(std::make_unique<Folder>());
    folders.front()->path = folder;
    std::mutex adding;
    jobthreads::runGrowing(kWalkThreads, [&](std::size_t at, const std::function<void(std::size_t)> &add) {
        listFolder(folders, adding, at, recursive, add);
    });
    addListed(folders, 0, QDir(baseFolder));
}

void ZipEntryList::listFolder(std::vector<std::unique_ptr<Folder>> &folders, std::mutex &adding,
                              std::size_t at, bool recursive, const std::function<void(std::size_t)> &add)
{
    Folder *node;
    {
        std::lock_guard<std::mutex> guard(adding);
        node = folders[at].get();
    }
    // A link back to a folder being walked would lead round in a circle.
    const QString canonical = QFileInfo(node->path).canonicalFilePath();
    if (node->openAbove.contains(canonical)) {
        node->skipped = true;
        return;
    }
    // Qt does not list a name that is not valid text, and an archive could not store it: such a file
    // makes the archive fail rather than go missing from it unseen. A folder that cannot be listed at
    // all (Qt would list it as empty) fails it too, with the system's reason.
    const platform::NativeString native = platform::nativePath(node->path.toStdWString());
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(native, names, error)) {
        node->problems
            << QStringLiteral("cannot list %1: %2").arg(node->path, QString::fromStdString(error.text));
        return;
    }
    for (const platform::NativeString &name : names) {
        if (!platform::isTextName(name))
            node->problems << QStringLiteral("the name of %1 is not valid text; rename it to back it up")
                                  .arg(QString::fromStdString(
                                      platform::displayPath(platform::joinPath(native, name))));
    }
    node->listed = true;
    const QFileInfoList children =
        QDir(node->path)
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList openHere = node->openAbove;
    openHere << canonical;
    for (const QFileInfo &entry : children) {
        if (entry.isDir()) {
            Folder::Child child{true, entry.filePath(), 0};
            if (recursive) {
                auto below = std::make_unique<Folder>();
                below->path = entry.filePath();
                below->openAbove = openHere;
                std::lock_guard<std::mutex> guard(adding);
                child.node = folders.size();
                folders.push_back(std::move(below));
            }
            node->children.push_back(child);
            if (recursive)
                add(child.node);
        } else if (entry.isFile()) {
            node->children.push_back({false, entry.filePath(), 0});
        }
        // Pipes, sockets, devices and dangling links hold no file data.
    }
}

void ZipEntryList::addListed(const std::vector<std::unique_ptr<Folder>> &folders, std::size_t at,
                             const QDir &base)
{
    const Folder &node = *folders[at];
    if (node.skipped)
        return;
    problems << node.problems;
    if (!node.listed)
        return;
    for (const Folder::Child &child : node.children) {
        if (!child.folder)
            entries.push_back({entryName(base.relativeFilePath(child.path)), child.path});
        else if (child.node != 0)
            addListed(folders, child.node, base);
    }
    // An empty folder is kept as a folder entry, so that extracting the archive recreates it.
    if (node.children.empty())
        entries.push_back({entryName(base.relativeFilePath(node.path)) + QLatin1Char('/'), node.path});
}

void ZipEntryList::addFile(const QString &name, const QString &sourceFile)
{
    entries.push_back({entryName(name), sourceFile});
}
