/*
 * Writes a folder backup under an unfinished name and renames it to its final name only once every
 * item is copied and checked. The steps run in a fixed order: refuse an existing target, clear a
 * leftover, choose the earlier backup to link against, copy, check, rename. A failure after the
 * folder is created removes the unfinished folder again, and the caller gets the reason in
 * failure.
 */
#include "VarnFolderBackup.h"

#include "VarnBackupCatalog.h"
#include "VarnConstants.h"
#include "VarnDatabaseCopy.h"
#include "VarnNativePath.h"
#include "VarnServerConfig.h"
#include "VarnServerSettingLog.h"
#include "VarnTreeCopy.h"
#include "VarnUtils.h"

#include <QFileInfo>

namespace {

bool copyItems(const QString &unfinished, const QString &linkBase, VarnTreeCopy &copy, QString &failure)
{
    const VarnUtils *utils = VarnUtils::getInstance();
    const struct
    {
        QString source;
        const QString &suffix;
    } items[] = {
        {utils->getProjectsPath(), varnconst::kProjectsSuffix},
        {utils->getOcrPath(), varnconst::kOcrSuffix},
        {utils->getReportPath(), varnconst::kReportSuffix},
        {utils->getEtenderPath(), varnconst::kEtenderSuffix},
        {utils->getPgsqlPath(), varnconst::kPgsqlSuffix},
    };
    for (const auto &item : items) {
        // Without a link base the path must stay empty: adding the suffix to an empty string would
        // name a folder that has nothing to do with an earlier backup.
        const QString base = linkBase.isEmpty() ? QString() : linkBase + item.suffix;
        if (!copy.copyFolder(item.source, unfinished + item.suffix, base)) {
            failure = copy.failure();
            return false;
        }
    }
    // The database goes through SQLite so that the copy is one consistent state: never a link.
    const QString database = utils->getServerDBPath();
    if (!copyDatabaseFile(database, unfinished + varnconst::kServerDbSuffix)) {
        failure = QFileInfo::exists(database)
                      ? QStringLiteral("cannot copy the project database %1").arg(database)
                      : QStringLiteral("the project database %1 does not exist").arg(database);
        return false;
    }
    if (!copy.checkCopies()) {
        failure = copy.failure();
        return false;
    }
    return true;
}

} // namespace

bool writeFolderBackup(const QString &finalPath, QString &failure)
{
    const QString unfinished = varnbackupcatalog::unfinishedPath(finalPath);
    platform::NativeError error;
    // exists() follows a symbolic link and is false for a dangling one, so the link itself is
    // asked about too.
    if (QFileInfo::exists(finalPath) || QFileInfo(finalPath).isSymLink()) {
        failure = QStringLiteral("%1 exists already").arg(finalPath);
        return false;
    }
    // A leftover of an attempt under the same name that was stopped half-way.
    if (!platform::removeTree(native(unfinished), error)) {
        failure = QStringLiteral("cannot remove %1: %2").arg(unfinished, QString::fromStdString(error.text));
        return false;
    }

    const VarnServerConfig config;
    // Looked up before the new folder is made. The result is empty when hard links are off; an
    // empty path also turns linking off in the copy below.
    const QString linkBase = config.getHardlinks()
                                 ? varnbackupcatalog::newestBackup(QFileInfo(finalPath).path(), true).path
                                 : QString();
    VarnTreeCopy copy(!linkBase.isEmpty());

    if (!platform::makeFolder(native(unfinished), error)) {
        failure = QStringLiteral("cannot create %1: %2").arg(unfinished, QString::fromStdString(error.text));
        return false;
    }
    bool whole = copyItems(unfinished, linkBase, copy, failure);
    if (whole && !platform::renameEntry(native(unfinished), native(finalPath), error)) {
        failure = QStringLiteral("cannot rename %1: %2").arg(unfinished, QString::fromStdString(error.text));
        whole = false;
    }
    if (!whole) {
        // A failed removal is only logged, so failure keeps the reason the backup itself failed.
        if (!platform::removeTree(native(unfinished), error))
            VARN_LOG_ERROR(
                QStringLiteral("cannot remove %1: %2").arg(unfinished, QString::fromStdString(error.text)));
        return false;
    }
    VARN_LOG_DEBUG(QStringLiteral("folder backup %1: %2 files copied, %3 linked")
                       .arg(finalPath)
                       .arg(copy.copiedFiles())
                       .arg(copy.linkedFiles()));
    return true;
}
