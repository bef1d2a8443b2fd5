#include "VarnBackupAndRestore.h"

#include "NativeFiles.h"
#include "NativeFlush.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupInUse.h"
#include "VarnBackupItems.h"
#include "VarnBackupSource.h"
#include "VarnBackupVerifier.h"
#include "VarnConstants.h"
#include "VarnDatabaseCopy.h"
#include "VarnFileUtils.h"
#include "VarnFolderBackup.h"
#include "VarnNativePath.h"
#include "VarnPgsqlCopy.h"
#include "VarnPrivateFolder.h"
#include "VarnRestore.h"
#include "VarnServerDBUtils.h"
#include "VarnServerSettingLog.h"
#include "VarnTreeCopy.h"
#include "VarnUnprovenDatabase.h"
#include "ZephZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

struct ZipRelease
{
    void operator()(IZephZipFile *zip) const { zip->Release(); }
};
using ZipHandle = std::unique_ptr<IZephZipFile, ZipRelease>;

// The staging folder holds copies of the server's database and PostgreSQL data: it goes on every way
// out of an archive backup, failures included.
class StagingFolder
{
public:
    explicit StagingFolder(const QString &path) : path(path) {}
    ~StagingFolder()
    {
        if (!removed)
            removePrivateFolder(path);
    }
    // The whole folder goes, read-only copies included.
    void remove()
    {
        removePrivateFolder(path);
        removed = true;
    }

private:
    const QString path;
    bool removed = false;
};

// The archive is written under its unfinished name; unless it is committed, whatever stands there goes.
class UnfinishedArchive
{
public:
    explicit UnfinishedArchive(const QString &finalPath)
        : finalPath(finalPath), path(varnbackupcatalog::unfinishedPath(finalPath)), writing(path)
    {
        QFile::remove(path); // a leftover of an attempt under the same name that was stopped half-way
    }
    ~UnfinishedArchive()
    {
        if (!committed)
            QFile::remove(path);
    }
    // Puts the written archive on the device and, on Linux, drops it from the page cache, so that the
    // read-back that follows reads what the device holds.
    void flush()
    {
        platform::NativeError error;
        if (!platform::flushFile(native(path), error) || !platform::dropCachedPages(native(path), error))
            fail(QStringLiteral("flush"), error);
    }
    // Gives the whole archive its final name, and puts that on the device.
    void commit()
    {
        platform::NativeError error;
        if (!platform::renameDurably(native(path), native(finalPath), error))
            fail(QStringLiteral("rename"), error);
        committed = true;
    }

    const QString finalPath;
    const QString path;

private:
    [[noreturn]] void fail(const QString &what, const platform::NativeError &error) const
    {
        throw std::runtime_error(QStringLiteral("cannot %1 %2: %3")
                                     .arg(what, path, QString::fromStdString(error.text))
                                     .toStdString());
    }

    // Held while the archive is written: the start-up clean-up of another copy of the program leaves it.
    const VarnBackupInUse writing;
    bool committed = false;
};

// The project files are chosen from Qt's listing, which shows neither a folder it cannot list nor a name
// that is not text: such a fault fails the backup instead of leaving something out in silence.
void requireArchivable(const QString &folder)
{
    const QString problem = findUnarchivableEntry(folder);
    if (!problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
}

// Copies an item that the archive takes from a private copy into the staging folder. A server without
// PostgreSQL data simply has none in its archive; but data that is there and cannot be staged (the
// temporary volume full, a file unreadable) would make an archive that looks whole and is not. Without its
// project database a server cannot be restored: like a folder backup, the archive fails. Returns why the
// staged PostgreSQL data is an unproven copy, or empty.
QString stageItem(const VarnBackupItem &item, const QString &source, const QString &staging,
                  const VarnBackupAttempt &attempt)
{
    const QString copy = staging + varnconst::kSeparator + item.name;
    QString failure;
    if (item.isDatabase()) {
        if (!copyProjectDatabase(source, copy, failure))
            throw std::runtime_error(failure.toStdString());
        return QString();
    }
    if (!QFileInfo(source).isDir())
        return QString();
    VarnTreeCopy treeCopy(false);
    treeCopy.makeScratchCopies();
    VarnPgsqlCopyOutcome staged;
    if (item.name == varnconst::kPgsqlItem) {
        staged =
            copyPgsqlItem({source, copy, QString(), attempt.pgUser, &treeCopy, nullptr, attempt.stop.get()});
    } else {
        staged.written = treeCopy.copyFolder(source, copy, QString());
        staged.failure = treeCopy.failure();
    }
    if (!staged.written)
        throw std::runtime_error(QStringLiteral("the %1 data could not be staged: %2")
                                     .arg(item.name, staged.failure)
                                     .toStdString());
    return staged.unproven;
}

} // namespace

VarnBackupAndRestore::VarnBackupAndRestore(const VarnBackupAttempt &attempt)
    : operation(Backup), archivePath(attempt.backupPath), attempt(attempt)
{
}

VarnBackupAndRestore::VarnBackupAndRestore(const QString &archivePath, int operation)
    : operation(operation), archivePath(archivePath)
{
    if (operation == Backup)
        attempt = VarnBackupAttempt::forPath(archivePath);
}

void VarnBackupAndRestore::run()
{
    if (operation == Backup)
        emit backupResult(backup(archivePath));
    else if (operation == Restore)
        emit restoreResult(restoreBackup(archivePath, QString()).result);
}

bool VarnBackupAndRestore::backup(QString &archivePath)
{
    // Another path than the attempt's own is written under the attempt's settings, beside its backups.
    if (archivePath != attempt.backupPath) {
        attempt.backupPath = archivePath;
        attempt.backupFolder = QFileInfo(archivePath).absolutePath();
    }
    // The snapshot, if one is taken, stays until the backup has been written or has failed.
    const VarnBackupSource source(attempt);
    VarnBackupAttempt reading = attempt;
    reading.server = source.locations();
    unprovenReason.clear();
    const bool whole = attempt.folderKind ? backupToFolder(reading) : backupToArchive(reading);
    if (whole && !unprovenReason.isEmpty())
        emit databaseUnproven(unprovenReason);
    return whole;
}

bool VarnBackupAndRestore::backupToArchive(const VarnBackupAttempt &reading)
{
    ZipHandle zip(createZipFile(QString()));
    // Files unchanged since the newest earlier archive are copied from it rather than compressed again.
    const VarnBackupEntry previous = varnbackupcatalog::newestBackup(reading.backupFolder, false);
    if (!previous.path.isEmpty())
        zip->reuseFrom(previous.path, previous.stamp);
    const QString staging = newTempFolderPath();
    if (!QDir(staging).exists() && !makePrivateFolder(staging))
        return false;
    StagingFolder stagingOwner(staging);

    bool result = false;
    try {
        UnfinishedArchive archive(reading.backupPath);
        const VarnServerLocations &server = reading.server;
        // The other items are walked by the archive itself, which fails on the same faults.
        requireArchivable(server.sourceOf(varnbackupitems::projects()));
        for (const VarnBackupItem &item : varnbackupitems::all()) {
            if (!item.staged)
                continue;
            const QString unproven = stageItem(item, server.sourceOf(item), staging, reading);
            if (!unproven.isEmpty())
                unprovenReason = unproven;
        }
        VARN_LOG_INFO(QStringLiteral("Copy Path is ") + staging);

        for (const VarnBackupItem &item : varnbackupitems::all()) {
            const QString source =
                item.staged ? staging + varnconst::kSeparator + item.name : server.sourceOf(item);
            switch (item.kind) {
            case VarnBackupItem::ProjectsFolder:
                addProjectsToArchive(zip.get(), source, true);
                break;
            case VarnBackupItem::DataFolder:
                addFolderToArchive(zip.get(), source, item.staged ? staging : server.serverFolder);
                break;
            case VarnBackupItem::Database:
                zip->addFile(item.name, source);
                break;
            }
        }

        // A database the server itself keeps damaged is still backed up, byte for byte, and the archive
        // says so, so that verify can tell it from damage done to the backup later.
        const QString database = staging + varnconst::kSeparator + varnbackupitems::database().name;
        const QString databaseCheck = VarnBackupVerifier::checkDatabase(database);
        const bool databaseSound = databaseCheck.isEmpty();
        const QString comment = varnunproven::archiveComment(databaseCheck, unprovenReason);
        if (!comment.isEmpty())
            zip->setComment(comment);

        VARN_LOG_INFO(QStringLiteral("backup saveToFile begin"));
        zip->saveToFile(archive.path);
        VARN_LOG_INFO(QStringLiteral("backup saveToFile end"));
        const ZephZipCopiedEntries copied = zip->copiedEntries();
        zip.reset();
        VARN_LOG_INFO(QStringLiteral("backup Release end"));
        stagingOwner.remove();
        VARN_LOG_INFO(QStringLiteral("deleteDirectory end"));
        // Only an archive read back whole from the disk counts as a backup; a damaged one goes with
        // its unfinished name. The read-back follows the flush: on Linux it reads the device.
        archive.flush();
        if (readBackArchive(archive.path, databaseSound, copied)) {
            archive.commit();
            result = true;
        }
    } catch (const std::exception &error) {
        VARN_LOG_INFO(QStringLiteral("deleteDirectory exception: ") + QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return result;
}

bool VarnBackupAndRestore::backupToFolder(const VarnBackupAttempt &reading)
{
    QString failure;
    if (writeFolderBackup(reading, failure, unprovenReason))
        return true;
    VARN_LOG_ERROR(QStringLiteral("folder backup %1 failed: %2").arg(reading.backupPath, failure));
    return false;
}

void VarnBackupAndRestore::addFolderToArchive(IZephZipFile *zip, const QString &folder,
                                              const QString &baseFolder)
{
    if (QDir(folder).exists())
        zip->addFolder(folder, baseFolder, true, QString(), 0);
}

void VarnBackupAndRestore::addProjectsToArchive(IZephZipFile *zip, const QString &projectsFolder, bool filter)
{
    VarnServerDBUtils reader;
    QSet<QString> guids;
    // The list only serves to leave out the files of deleted projects. Without it every project file is
    // kept: a backup reported good must not silently lack the projects.
    const bool listed = reader.getAllVisibleProject(guids);
    addProjectFiles(zip, projectsFolder, guids, filter && listed);
}

void VarnBackupAndRestore::addProjectFiles(IZephZipFile *zip, const QString &folder, QSet<QString> guids,
                                           bool filter)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;

    const QStringList names = dir.entryList();
    for (const QString &name : names) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString path = dir.absoluteFilePath(name);
        const QFileInfo entry(path);
        if (entry.isFile()) {
            if (filter) {
                QString guid;
                const bool projectData =
                    matchProjectFile(name, guid, ProjectFile) || matchProjectFile(name, guid, ProjectLog);
                if (projectData && !guids.contains(guid))
                    continue;
            }
            zip->addFile(varnbackupitems::projects().name + varnconst::kSeparator + name, path);
        } else if (entry.isDir() && !linkLeadsBackUp(entry, folder)) {
            addProjectFiles(zip, path, guids, false);
        }
    }
}
