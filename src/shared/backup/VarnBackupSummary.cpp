#include "VarnBackupSummary.h"

#include "NativeFiles.h"
#include "VarnBackupItems.h"
#include "VarnBackupShape.h"
#include "VarnManifest.h"
#include "VarnNativePath.h"
#include "VarnUnprovenDatabase.h"

#include <QFile>

namespace {

const QByteArray kHeader = QByteArrayLiteral("varn-summary 1");
// A manifest ends in "end " and the 32 hex digits of the hash of the lines above it.
const QByteArray kManifestEnd = QByteArrayLiteral("end ");
constexpr qint64 kManifestEndLine = 37;
constexpr qint64 kLongestSummary = 4096;

// "<size> <end hash>" of the manifest of the backup at backupPath; empty when it has none that ends so.
QByteArray manifestIdentity(const QString &backupPath)
{
    QFile manifest(backupPath + QLatin1Char('/') + varnmanifest::kFileName);
    if (!manifest.open(QIODevice::ReadOnly) || manifest.size() < kManifestEndLine ||
        !manifest.seek(manifest.size() - kManifestEndLine))
        return {};
    const QByteArray line = manifest.read(kManifestEndLine);
    if (line.size() != kManifestEndLine || !line.startsWith(kManifestEnd) || !line.endsWith('\n'))
        return {};
    return QByteArray::number(manifest.size()) + ' ' + line.mid(kManifestEnd.size(), 32);
}

// The files below the items as the summary of the backup at backupPath counts them; false when it has
// none, or one that does not belong to the manifest that stands there.
bool readSummary(const QString &backupPath, VarnBackupFiles &items)
{
    QFile file(backupPath + QLatin1Char('/') + varnbackupsummary::kFileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLongestSummary)
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.value(0) != kHeader)
        return false;
    bool files = false;
    bool bytes = false;
    QByteArray manifest;
    for (const QByteArray &line : lines.mid(1)) {
        const int space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        if (key == "files")
            items.files = value.toULongLong(&files);
        else if (key == "bytes")
            items.bytes = value.toULongLong(&bytes);
        else if (key == "manifest")
            manifest = value;
    }
    return files && bytes && !manifest.isEmpty() && manifest == manifestIdentity(backupPath);
}

void walk(const platform::NativeString &folder, VarnBackupFiles &found)
{
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(folder, names, error))
        return;
    for (const platform::NativeString &name : names) {
        const platform::NativeString path = platform::joinPath(folder, name);
        platform::EntryStatus status;
        if (!platform::entryStatus(path, false, status, error))
            continue; // gone since it was listed
        if (status.type == platform::EntryType::Folder) {
            walk(path, found);
        } else if (status.type == platform::EntryType::File) {
            ++found.files;
            found.bytes += status.size;
        }
    }
}

// The files at the top of a backup beside its items: the manifest, the marks, the summary, the record
// verify writes later.
bool topFiles(const platform::NativeString &root, VarnBackupFiles &found)
{
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(root, names, error))
        return false;
    for (const platform::NativeString &name : names) {
        if (platform::isTextName(name) &&
            varnbackupitems::isItemName(QString::fromStdString(platform::displayPath(name))))
            continue;
        platform::EntryStatus status;
        if (!platform::entryStatus(platform::joinPath(root, name), false, status, error))
            return false;
        if (status.type == platform::EntryType::File) {
            ++found.files;
            found.bytes += status.size;
        }
    }
    return true;
}

} // namespace

namespace varnbackupsummary {

bool write(const QString &backupPath, const VarnBackupFiles &itemFiles, QString &failure)
{
    const QByteArray manifest = manifestIdentity(backupPath);
    if (manifest.isEmpty()) {
        failure = QStringLiteral("cannot read the end of the manifest of %1").arg(backupPath);
        return false;
    }
    const QString text = QStringLiteral("%1\nfiles %2\nbytes %3\nproof manifest xxh3-128\nmanifest %4\n")
                             .arg(QString::fromLatin1(kHeader))
                             .arg(itemFiles.files)
                             .arg(itemFiles.bytes)
                             .arg(QString::fromLatin1(manifest));
    return varnunproven::writeCompanionFile(backupPath, kFileName, text, failure);
}

VarnBackupFiles filesOf(const QString &backupPath)
{
    // An item missing, a link or a stray folder at the top: what the summary counted is not all there.
    VarnBackupFiles items;
    if (!readSummary(backupPath, items) || !varnbackupshape::problemsOf(backupPath).isEmpty())
        return walkedFilesOf(backupPath);
    VarnBackupFiles top;
    if (!topFiles(native(backupPath), top))
        return walkedFilesOf(backupPath);
    return {items.files + top.files, items.bytes + top.bytes};
}

VarnBackupFiles walkedFilesOf(const QString &backupPath)
{
    VarnBackupFiles found;
    walk(native(backupPath), found);
    return found;
}

} // namespace varnbackupsummary
