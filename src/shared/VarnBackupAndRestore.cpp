#include "VarnBackupAndRestore.h"

#include "VarnBackupCatalog.h"
#include "VarnConstants.h"
#include "VarnDatabaseCopy.h"
#include "VarnFileUtils.h"
#include "VarnPrivateFolder.h"
#include "VarnServerConfig.h"
#include "VarnServerDBUtils.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"
#include "ZephZip.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

const QString kProjectsEntryFolder = QStringLiteral("projects");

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
            VarnUtils::deleteDirectory(path);
    }
    void remove()
    {
        VarnUtils::deleteDirectory(path);
        removed = true;
    }

private:
    const QString path;
    bool removed = false;
};

// True when following the link at entry would lead back into a folder that folder lies in.
bool leadsBackUp(const QFileInfo &entry, const QString &folder)
{
    if (!entry.isSymLink())
        return false;
    const QString target = entry.canonicalFilePath();
    for (QDir up(folder);;) {
        if (QFileInfo(up.absolutePath()).canonicalFilePath() == target)
            return true;
        if (!up.cdUp())
            return false;
    }
}

} // namespace

VarnBackupAndRestore::VarnBackupAndRestore(const QString &archivePath, int operation)
    : operation(operation), archivePath(archivePath)
{
}

void VarnBackupAndRestore::run()
{
    // Restoring is not offered by this program; only backups are run.
    if (operation == Backup)
        emit backupResult(backup(archivePath));
}

bool VarnBackupAndRestore::backup(QString &archivePath)
{
    if (VarnUtils::getInstance()->getBackupType() == varnconst::kFolderBackupType)
        return backupToFolder(archivePath);

    ZipHandle zip(createZipFile(QString()));
    // Files unchanged since the newest earlier archive are copied from it rather than compressed again.
    const VarnBackupEntry previous =
        varnbackupcatalog::newestBackup(QFileInfo(archivePath).absolutePath(), false);
    if (!previous.path.isEmpty())
        zip->reuseFrom(previous.path, previous.stamp);
    const QString staging = newTempFolderPath();
    if (!QDir(staging).exists() && !makePrivateFolder(staging))
        return false;
    StagingFolder stagingOwner(staging);

    bool result = false;
    try {
        const QString root = VarnUtils::getServerPath();
        // A server without PostgreSQL data or database simply has none in its archive; but data that is
        // there and cannot be staged (the temporary volume full, a file unreadable) would make an archive
        // that looks whole and is not.
        const QString pgsql = root + varnconst::kPgsqlSuffix;
        if (!VarnUtils::copyDirectory(pgsql, staging + varnconst::kPgsqlSuffix, true) &&
            QFileInfo(pgsql).isDir())
            throw std::runtime_error("the PostgreSQL data could not be copied to the staging folder");
        const QString database = root + varnconst::kServerDbSuffix;
        if (!copyDatabaseFile(database, staging + varnconst::kServerDbSuffix) && QFileInfo::exists(database))
            throw std::runtime_error("the project database could not be copied to the staging folder");
        VARN_LOG_INFO(QStringLiteral("Copy Path is ") + staging);

        const QString projectsFolder = VarnServerConfig().getProjectsPath();
        addProjectsToArchive(zip.get(), projectsFolder, true);
        addFolderToArchive(zip.get(), root + varnconst::kReportSuffix, root);
        addFolderToArchive(zip.get(), root + varnconst::kOcrSuffix, root);
        addFolderToArchive(zip.get(), staging + varnconst::kPgsqlSuffix, staging);
        addFolderToArchive(zip.get(), root + varnconst::kEtenderSuffix, root);
        zip->addFile(varnconst::kServerDbName, staging + varnconst::kServerDbSuffix);

        VARN_LOG_INFO(QStringLiteral("backup saveToFile begin"));
        zip->saveToFile(archivePath);
        VARN_LOG_INFO(QStringLiteral("backup saveToFile end"));
        zip.reset();
        VARN_LOG_INFO(QStringLiteral("backup Release end"));
        stagingOwner.remove();
        VARN_LOG_INFO(QStringLiteral("deleteDirectory end"));
        result = true;
    } catch (const std::exception &error) {
        VARN_LOG_INFO(QStringLiteral("deleteDirectory exception: ") + QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return result;
}

bool VarnBackupAndRestore::backupToFolder(QString &target)
{
    QDir targetDir(target);
    if (!targetDir.exists() && !targetDir.mkdir(targetDir.absolutePath()))
        return false;

    const VarnUtils *utils = VarnUtils::getInstance();
    return VarnUtils::copyDirectory(utils->getProjectsPath(), target + varnconst::kProjectsSuffix, true) &&
           VarnUtils::copyDirectory(utils->getOcrPath(), target + varnconst::kOcrSuffix, true) &&
           VarnUtils::copyDirectory(utils->getReportPath(), target + varnconst::kReportSuffix, true) &&
           VarnUtils::copyDirectory(utils->getEtenderPath(), target + varnconst::kEtenderSuffix, true) &&
           VarnUtils::copyDirectory(utils->getPgsqlPath(), target + varnconst::kPgsqlSuffix, true) &&
           copyDatabaseFile(utils->getServerDBPath(), target + varnconst::kServerDbSuffix);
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
            zip->addFile(kProjectsEntryFolder + varnconst::kSeparator + name, path);
        } else if (entry.isDir() && !leadsBackUp(entry, folder)) {
            addProjectFiles(zip, path, guids, false);
        }
    }
}
