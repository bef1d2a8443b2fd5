#pragma once
// The entries an archive gets from addFolder and addFile: the walk over a folder tree, what is left out
// of it, the entry names ("/" between parts, never from the root), and the names of their own that
// repeated names get.

#include <QDir>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ZipEntryList
{
public:
    struct Item
    {
        QString name; // "/" between parts; ends in "/" for a folder entry
        QString source;
    };

    // Every file below folder under its path relative to baseFolder (nothing when folder is no folder).
    void addFolder(const QString &folder, const QString &baseFolder, bool recursive);
    // sourceFile under name ("projects\\a.Varn" and "projects/a.Varn" name the same entry).
    void addFile(const QString &name, const QString &sourceFile);

    // The entries in the order they were added.
    const std::vector<Item> &items() const { return entries; }
    // Why the archive cannot be whole (a folder that cannot be listed, a name that is not text).
    const QStringList &unarchivable() const { return problems; }

private:
    struct Folder;
    static void listFolder(std::vector<std::unique_ptr<Folder>> &folders, std::mutex &adding, std::size_t at,
                           bool recursive, const std::function<void(std::size_t)> &add);
    void addListed(const std::vector<std::unique_ptr<Folder>> &folders, std::size_t at, const QDir &base);

    std::vector<Item> entries;
    QStringList problems;
};

// name, or when used holds it already, name with "_2", "_3", ... before its extension, so that every
// file is kept and extracting the archive overwrites nothing. The name returned goes into used.
QString uniqueEntryName(const QString &name, QSet<QString> &used);
