#include "VarnOffsiteFolder.h"

#include "NativeFileContent.h"
#include "NativeFlush.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupRemoval.h"
#include "VarnBackupVerifier.h"
#include "VarnContentHash.h"
#include "VarnFileUtils.h"
#include "VarnManifest.h"
#include "VarnManifestRecorder.h"
#include "VarnNativePath.h"
#include "VarnTreeCopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <unordered_map>

namespace {

QString textOf(const platform::NativeError &error)
{
    return QString::fromStdString(error.text);
}

// The names whose content differs between the two manifests: the previous copy's file of such a name
// must never stand in for the new backup's, whatever its size and time say.
std::unordered_set<std::string> changedNames(const std::vector<VarnManifestEntry> &local,
                                             const std::vector<VarnManifestEntry> &previous)
{
    std::unordered_map<std::string, const VarnManifestEntry *> byName;
    for (const VarnManifestEntry &entry : previous)
        byName.emplace(entry.name, &entry);
    std::unordered_set<std::string> changed;
    for (const VarnManifestEntry &entry : local) {
        const auto earlier = byName.find(entry.name);
        if (earlier != byName.end() && earlier->second->hash != entry.hash)
            changed.insert(entry.name);
    }
    return changed;
}

bool hashOfFile(const QString &path, std::string &hash, QString &error)
{
    VarnContentHasher hasher;
    std::uint64_t bytes = 0;
    platform::NativeError failure;
    if (!platform::readFileData(
            native(path), [&](const char *data, std::size_t size) { hasher.add(data, size); }, bytes,
            failure)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, textOf(failure));
        return false;
    }
    hash = hasher.hex();
    return true;
}

// Every file below folder with its size, by its path below folder.
QMap<QString, qint64> fileSizes(const QString &folder)
{
    QMap<QString, qint64> sizes;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        sizes.insert(QDir(folder).relativeFilePath(files.filePath()), files.fileInfo().size());
    }
    return sizes;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

VarnOffsiteFolder::VarnOffsiteFolder(const QString &folder) : folder(QDir::cleanPath(folder)) {}

bool VarnOffsiteFolder::list(QStringList &names, QString &error)
{
    platform::NativeError failure;
    std::vector<platform::NativeString> entries;
    if (!QFileInfo(folder).isDir()) {
        error = QStringLiteral("the off-site folder %1 is not there (is its disk or share connected?)")
                    .arg(folder);
        return false;
    }
    if (!platform::listFolder(native(folder), entries, failure)) {
        error = QStringLiteral("cannot list the off-site folder %1: %2").arg(folder, textOf(failure));
        return false;
    }
    names.clear();
    for (const platform::NativeString &entry : entries)
        names << displayName(entry);
    return true;
}

bool VarnOffsiteFolder::copyIn(const QString &localBackup, const QString &unfinishedName,
                               const QString &previousName, QString &error)
{
    const QString target = pathOf(unfinishedName);
    platform::NativeError failure;
    // A leftover of a copy that was stopped half-way is replaced whole.
    if (!platform::removeTree(native(target), failure)) {
        error = QStringLiteral("cannot remove %1: %2").arg(target, textOf(failure));
        return false;
    }
    const QString previous = previousName.isEmpty() ? QString() : pathOf(previousName);
    const bool copied = QFileInfo(localBackup).isDir()
                            ? copyFolderBackup(localBackup, target, previous, error)
                            : copyFileFlushed(localBackup, target, error);
    if (!copied) {
        if (!platform::removeTree(native(target), failure))
            error += QStringLiteral("; cannot remove %1: %2").arg(target, textOf(failure));
        return false;
    }
    // Everything below the unfinished name reaches the target's device before it can get its final name.
    // On Windows each file was flushed as it was written.
    if (!platform::flushFileSystem(native(target), failure)) {
        error = QStringLiteral("cannot flush %1: %2").arg(target, textOf(failure));
        return false;
    }
    return true;
}

bool VarnOffsiteFolder::copyFolderBackup(const QString &localBackup, const QString &target,
                                         const QString &previous, QString &error)
{
    // A file is linked to the previous copy only where both manifests vouch for it: same size, time and
    // permissions, and the same content hash. Without the local manifest nothing can be vouched for.
    std::vector<VarnManifestEntry> localManifest;
    std::vector<VarnManifestEntry> previousManifest;
    QString problem;
    const bool canLink =
        !previous.isEmpty() && QFileInfo(previous).isDir() &&
        varnmanifest::read(localBackup, localManifest, problem) == varnmanifest::ReadOutcome::Read &&
        varnmanifest::read(previous, previousManifest, problem) == varnmanifest::ReadOutcome::Read;
    const QString linkBase = canLink ? previous : QString();

    VarnManifestRecorder recorder(target, linkBase, changedNames(localManifest, previousManifest));
    VarnTreeCopy copy(canLink);
    copy.failWhenAFileGoes(); // a backup does not change: a file that goes means the copy is not whole
    copy.recordManifest(&recorder);
    platform::NativeError failure;
    std::vector<platform::NativeString> entries;
    if (!platform::makeFolder(native(target), failure) ||
        !platform::listFolder(native(localBackup), entries, failure)) {
        error = QStringLiteral("cannot copy %1 to %2: %3").arg(localBackup, target, textOf(failure));
        return false;
    }
    // Item by item, as the backup was written: the folders as trees, the files at the top (the database
    // copy, the manifest, the marks) as they are.
    for (const platform::NativeString &entry : entries) {
        const QString name = displayName(entry);
        const QString from = localBackup + QLatin1Char('/') + name;
        const QString to = target + QLatin1Char('/') + name;
        if (QFileInfo(from).isDir()) {
            if (!copy.copyFolder(from, to,
                                 linkBase.isEmpty() ? QString() : linkBase + QLatin1Char('/') + name)) {
                error = copy.failure();
                return false;
            }
        } else if (!copyFileFlushed(from, to, error)) {
            return false;
        }
    }
    if (!copy.checkCopies()) {
        error = copy.failure();
        return false;
    }
    return true;
}

bool VarnOffsiteFolder::copyFileFlushed(const QString &source, const QString &target, QString &error)
{
    std::uint64_t bytes = 0;
    platform::NativeError failure;
    if (platform::copyFileData(native(source), native(target), bytes, failure) !=
        platform::CopyOutcome::Copied) {
        error = QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, textOf(failure));
        return false;
    }
    if (!platform::flushFile(native(target), failure)) {
        error = QStringLiteral("cannot flush %1: %2").arg(target, textOf(failure));
        return false;
    }
    return true;
}

bool VarnOffsiteFolder::verify(const QString &localBackup, const QString &name, QString &error)
{
    const QString copy = pathOf(name);
    if (!QFileInfo(localBackup).isDir()) {
        std::string localHash;
        std::string copyHash;
        if (!hashOfFile(localBackup, localHash, error) || !hashOfFile(copy, copyHash, error))
            return false;
        if (localHash == copyHash)
            return true;
        error =
            QStringLiteral("%1 differs from %2 (content hash %3, expected %4)")
                .arg(copy, localBackup, QString::fromStdString(copyHash), QString::fromStdString(localHash));
        return false;
    }
    if (!QFileInfo(copy).isDir()) {
        error = QStringLiteral("%1 is not a folder").arg(copy);
        return false;
    }
    // The copy's manifest must be the backup's own: then holding each file to it holds it to the backup.
    const QByteArray localManifest = contentOf(localBackup + QLatin1Char('/') + varnmanifest::kFileName);
    if (contentOf(copy + QLatin1Char('/') + varnmanifest::kFileName) != localManifest) {
        error = QStringLiteral("the manifest of %1 differs from that of %2").arg(copy, localBackup);
        return false;
    }
    VarnBackupVerifier verifier;
    const VarnVerifyResult result = verifier.verifyFolder(copy);
    if (!result.isWhole()) {
        error = QStringLiteral("%1: %2").arg(copy, result.firstProblem());
        return false;
    }
    // A backup made before backups carried a manifest: every file there with its size.
    if (localManifest.isEmpty() && fileSizes(copy) != fileSizes(localBackup)) {
        error = QStringLiteral("the files of %1 differ in names or sizes from those of %2")
                    .arg(copy, localBackup);
        return false;
    }
    return true;
}

bool VarnOffsiteFolder::rename(const QString &from, const QString &to, QString &error)
{
    platform::NativeError failure;
    if (platform::renameDurably(native(pathOf(from)), native(pathOf(to)), failure))
        return true;
    error = QStringLiteral("cannot rename %1 to %2: %3").arg(pathOf(from), to, textOf(failure));
    return false;
}

bool VarnOffsiteFolder::remove(const QString &name, QString &error)
{
    // What an earlier removal left half done goes first; it was out of the copies' names already.
    varnbackupremoval::finishStoppedRemovals(folder);
    QString path = pathOf(name);
    // A folder copy leaves its backup name before anything in it goes, so that a removal stopped
    // half-way never leaves a damaged copy under a backup's name.
    if (varnbackupcatalog::stampOfBackupName(name).isValid() && QFileInfo(path).isDir() &&
        !QFileInfo(path).isSymLink()) {
        const QString removing = varnbackupremoval::removingPath(path);
        platform::NativeError failure;
        if (!platform::renameEntry(native(path), native(removing), failure)) {
            error = QStringLiteral("cannot rename %1: %2").arg(path, textOf(failure));
            return false;
        }
        path = removing;
    }
    return removeTree(path, &error);
}
