/*
 * Judges by names, types and emptiness, without reading what the items hold, whether a path has
 * the shape of a backup. problemsOf looks at the path itself and hands a folder to folderProblems,
 * which checks the expected items first and then the names that are really there. Problems gather
 * in one list, and an empty list means the shape is right. newestLinkBase relies on that to choose
 * a folder.
 */
#include "VarnBackupShape.h"

#include "NativeFiles.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupItems.h"
#include "VarnNativePath.h"
#include "VarnTreeCopy.h"

#include <QFileInfo>

#include <algorithm>

namespace varnbackupshape {

namespace {

using platform::EntryStatus;
using platform::EntryType;

QString itemProblem(const VarnBackupItem &item, const EntryStatus &status)
{
    // A database item must be a file and every other item a folder; a folder where a database
    // belongs ends in the default case as "not a file".
    const EntryType wanted = item.isDatabase() ? EntryType::File : EntryType::Folder;
    if (status.type == wanted)
        return {};
    switch (status.type) {
    case EntryType::Missing:
        return QStringLiteral("missing");
    case EntryType::Link:
        return QStringLiteral("a link, which a folder backup never makes of an item; a restore would not "
                              "bring it back");
    default:
        return item.isDatabase() ? QStringLiteral("not a file") : QStringLiteral("not a folder");
    }
}

void folderProblems(const platform::NativeString &root, const QString &backupName,
                    QVector<VarnVerifyProblem> &problems)
{
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(root, names, error)) {
        problems.append(
            {backupName, QStringLiteral("cannot be read: ") + QString::fromStdString(error.text)});
        return;
    }
    // Returning here gives one problem for the whole folder instead of a "missing" for each item.
    if (names.empty()) {
        problems.append({backupName, QStringLiteral("an empty folder, no backup")});
        return;
    }
    for (const VarnBackupItem &item : varnbackupitems::all()) {
        EntryStatus status;
        if (!platform::entryStatus(platform::joinPath(root, native(item.name)), false, status, error)) {
            problems.append(
                {item.name, QStringLiteral("cannot be read: ") + QString::fromStdString(error.text)});
            // An item whose status cannot be read does not end the check, so the problems of the
            // others are still reported.
            continue;
        }
        const QString problem = itemProblem(item, status);
        if (!problem.isEmpty())
            problems.append({item.name, problem});
    }
    // Sorted so that the problems come in the same order whatever order the folder was listed in.
    std::sort(names.begin(), names.end());
    for (const platform::NativeString &name : names) {
        // A name that is not text is no item's name whatever it shows as.
        if (!platform::isTextName(name) ||
            !varnbackupitems::isBackupFileName(QString::fromStdString(platform::displayPath(name))))
            problems.append({displayName(name), QStringLiteral("not part of a backup")});
    }
}

} // namespace

QVector<VarnVerifyProblem> problemsOf(const QString &path)
{
    QVector<VarnVerifyProblem> problems;
    const QString backupName = QFileInfo(path).fileName();
    const platform::NativeString root = native(path);
    EntryStatus status;
    platform::NativeError error;
    if (!platform::entryStatus(root, true, status, error)) {
        problems.append(
            {backupName, QStringLiteral("cannot be read: ") + QString::fromStdString(error.text)});
    } else if (status.type == EntryType::Missing) {
        problems.append({backupName, QStringLiteral("missing")});
    } else if (status.type == EntryType::Folder) {
        folderProblems(root, backupName, problems);
    } else if (status.type == EntryType::File && status.size == 0) {
        // A file with any content gets no problem here, so an empty result for an archive does not
        // show that it can be opened.
        problems.append({backupName, QStringLiteral("an empty file, no archive")});
    }
    return problems;
}

QString newestLinkBase(const QString &backupFolder)
{
    // The first match is returned, so this counts on listBackups giving the newest backup first.
    // One problem is enough to pass a folder over: if the newest lacks an item and the next is
    // whole, the next is returned.
    for (const VarnBackupEntry &entry : varnbackupcatalog::listBackups(backupFolder)) {
        if (entry.isFolder && problemsOf(entry.path).isEmpty())
            return entry.path;
    }
    return {};
}

} // namespace varnbackupshape
