#include "VarnArchiveBackup.h"

#include "VarnBackupAttempt.h"
#include "VarnBackupCatalog.h"
#include "VarnBackupInUse.h"
#include "VarnBackupItems.h"
#include "VarnBackupVerifier.h"
#include "VarnCommit.h"
#include "VarnConstants.h"
#include "VarnDatabaseCopy.h"
#include "VarnFileUtils.h"
#include "VarnPgsqlCopy.h"
#include "VarnPrivateFolder.h"
#include "VarnServerDBUtils.h"
#include "VarnServerSettingLog.h"
#include "VarnTreeCopy.h"
#include "VarnUnprovenDatabase.h"
#include "ZephZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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
// project database a server cannot be restored: like a folder backup, the archive fails. Returns, for the
// PostgreSQL data, why it is an unproven copy (or empty) and the tablespaces it holds.
VarnPgsqlCopyOutcome stageItem(const VarnBackupItem &item, const QString &source, const QString &staging,
                               const VarnBackupAttempt &attempt)
{
    const QString copy = staging + varnconst::kSeparator + item.name;
    QString failure;
    if (item.isDatabase()) {
        if (!copyProjectDatabase(source, copy, failure))
            throw std::runtime_error(failure.toStdString());
        return {};
    }
    if (!QFileInfo(source).isDir())
        return {};
    VarnTreeCopy treeCopy(false);
    treeCopy.makeScratchCopies();
    VarnPgsqlCopyOutcome staged;
    if (item.name == varnconst::kPgsqlItem) {
        staged = copyPgsqlItem(
            {source, copy, QString(), attempt.settings.pgUser, &treeCopy, nullptr, attempt.stop.get()});
    } else {
        staged.written = treeCopy.copyFolder(source, copy, QString());
        staged.failure = treeCopy.failure();
    }
    if (!staged.written)
        throw std::runtime_error(QStringLiteral("the %1 data could not be staged: %2")
                                     .arg(item.name, staged.failure)
                                     .toStdString());
    return staged;
}

void addFolderToArchive(IZephZipFile *zip, const QString &folder, const QString &baseFolder)
{
    if (QDir(folder).exists())
        zip->addFolder(folder, baseFolder, true, QString(), 0);
}

void addProjectFiles(IZephZipFile *zip, const QString &folder, const QSet<QString> &guids, bool filter)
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

void addProjectsToArchive(IZephZipFile *zip, const QString &projectsFolder)
{
    VarnServerDBUtils reader;
    QSet<QString> guids;
    // The list only serves to leave out the files of deleted projects. Without it every project file is
    // kept: a backup reported good must not silently lack the projects.
    const bool listed = reader.getAllVisibleProject(guids);
    addProjectFiles(zip, projectsFolder, guids, listed);
}

// Stages the items that are packed from private copies; returns how the PostgreSQL data was staged.
VarnPgsqlCopyOutcome stageItems(const VarnBackupAttempt &attempt, const QString &staging)
{
    const VarnServerLocations &server = attempt.server;
    // The other items are walked by the archive itself, which fails on the same faults.
    requireArchivable(server.sourceOf(varnbackupitems::projects()));
    VarnPgsqlCopyOutcome pgsql;
    for (const VarnBackupItem &item : varnbackupitems::all()) {
        if (!item.staged)
            continue;
        const VarnPgsqlCopyOutcome staged = stageItem(item, server.sourceOf(item), staging, attempt);
        if (item.name == varnconst::kPgsqlItem)
            pgsql = staged;
    }
    VARN_LOG_INFO(QStringLiteral("Copy Path is ") + staging);
    return pgsql;
}

void addItems(IZephZipFile *zip, const VarnServerLocations &server, const QString &staging)
{
    for (const VarnBackupItem &item : varnbackupitems::all()) {
        const QString source =
            item.staged ? staging + varnconst::kSeparator + item.name : server.sourceOf(item);
        switch (item.kind) {
        case VarnBackupItem::ProjectsFolder:
            addProjectsToArchive(zip, source);
            break;
        case VarnBackupItem::DataFolder:
            addFolderToArchive(zip, source, item.staged ? staging : server.serverFolder);
            break;
        case VarnBackupItem::Database:
            zip->addFile(item.name, source);
            break;
        }
    }
}

} // namespace

bool writeArchiveBackup(const VarnBackupAttempt &attempt, QString &failure, QString &unproven)
{
    const QString &finalPath = attempt.backupPath;
    const QString unfinished = varnbackupcatalog::unfinishedPath(finalPath);
    // Held while the archive is written: the start-up clean-up of another copy of the program leaves it.
    const VarnBackupInUse writing(unfinished);
    QFile::remove(unfinished); // a leftover of an attempt under the same name that was stopped half-way

    ZipHandle zip(createZipFile(QString()));
    // Files unchanged since the newest earlier archive are copied from it rather than compressed again.
    const VarnBackupEntry previous = varnbackupcatalog::newestBackup(attempt.backupFolder, false);
    if (!previous.path.isEmpty())
        zip->reuseFrom(previous.path, previous.stamp);
    const QString staging = newTempFolderPath();
    if (!QDir(staging).exists() && !makePrivateFolder(staging)) {
        failure = QStringLiteral("cannot create the staging folder %1").arg(staging);
        return false;
    }
    StagingFolder stagingOwner(staging);

    bool databaseSound = true;
    ZephZipCopiedEntries copied;
    varncommit::Steps steps = varncommit::localSteps(unfinished, finalPath, true);
    steps.write = [&](QString &why) {
        try {
            const VarnPgsqlCopyOutcome pgsql = stageItems(attempt, staging);
            unproven = pgsql.unproven;
            addItems(zip.get(), attempt.server, staging);
            // A database the server itself keeps damaged is still backed up, byte for byte, and the
            // archive says so, so that verify can tell it from damage done to the backup later.
            const QString database = staging + varnconst::kSeparator + varnbackupitems::database().name;
            const QString databaseCheck = VarnBackupVerifier::checkDatabase(database);
            databaseSound = databaseCheck.isEmpty();
            // Where the tablespaces held inside pgsql were on the server, for a restore.
            const QString comment = varnunproven::archiveComment(
                databaseCheck, unproven, varnpgtablespaces::recordLines(pgsql.tablespaces));
            if (!comment.isEmpty())
                zip->setComment(comment);

            VARN_LOG_INFO(QStringLiteral("backup saveToFile begin"));
            zip->saveToFile(unfinished);
            VARN_LOG_INFO(QStringLiteral("backup saveToFile end"));
            copied = zip->copiedEntries();
            zip.reset();
            VARN_LOG_INFO(QStringLiteral("backup Release end"));
            stagingOwner.remove();
            VARN_LOG_INFO(QStringLiteral("deleteDirectory end"));
            return true;
        } catch (const std::exception &error) {
            why = QString::fromUtf8(error.what());
            return false;
        } catch (...) {
            why = QStringLiteral("the archive writer stopped with an error it did not name");
            return false;
        }
    };
    // Only an archive read back whole from the disk counts as a backup; a damaged one goes with its
    // unfinished name. The read-back follows the flush: on Linux it reads the device.
    steps.check = [&](QString &why) { return readBackArchive(unfinished, databaseSound, copied, &why); };
    return varncommit::commit(steps, failure);
}
