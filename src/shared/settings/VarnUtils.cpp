/*
 * Builds the server's paths by adding fixed suffixes to the data folder and looks up single values
 * in the configuration file through one shared QSettings object. The backup type and the projects
 * path do not go through that object: they come from VarnBackupSettings and VarnServerConfig,
 * which read for themselves. The folder copy and removal are static and use none of this state.
 */
#include "VarnUtils.h"

#include "VarnBackupSettings.h"
#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnServerConfig.h"
#include "VarnServerFolder.h"
#include "ZephCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

// configFilePath is declared before settings in the class and so is initialised first; swapping
// the two members would open QSettings on an empty name.
VarnUtils::VarnUtils()
    : configFilePath(getServerPath() + varnconst::kConfigFileSuffix),
      settings(std::make_unique<QSettings>(configFilePath, QSettings::IniFormat))
{
    settings->setIniCodec("UTF-8");
}

VarnUtils::~VarnUtils() = default;

QString VarnUtils::getServerPath()
{
    return varnserverfolder::path();
}

QString VarnUtils::getRegistryValue(const QString &keyPath, const QString &valueName)
{
    return varnserverfolder::registryValue(keyPath, valueName);
}

QVariant VarnUtils::getConfigValue(const QString &group, const QString &key) const
{
    const QString lookupKey = group + varnconst::kKeySeparator + key;
    // The lock covers sync() and value() together, so no other thread can reload the object
    // between them.
    QMutexLocker lock(&settingsLock);
    // A settings object without pending changes reads the file again on sync(), so every lookup sees
    // what the server's settings tool last wrote. Nothing is ever written back.
    settings->sync();
    return settings->value(lookupKey);
}

int VarnUtils::getBackupType() const
{
    return VarnBackupSettings::read().backupType;
}

QString VarnUtils::getProjectsPath() const
{
    return VarnServerConfig().getProjectsPath();
}

QString VarnUtils::getOcrPath() const
{
    return getServerPath() + varnconst::kOcrSuffix;
}

QString VarnUtils::getReportPath() const
{
    return getServerPath() + varnconst::kReportSuffix;
}

QString VarnUtils::getEtenderPath() const
{
    return getServerPath() + varnconst::kEtenderSuffix;
}

QString VarnUtils::getPgsqlPath() const
{
    return getServerPath() + varnconst::kPgsqlSuffix;
}

QString VarnUtils::getServerDBPath() const
{
    return getServerPath() + varnconst::kServerDbSuffix;
}

bool VarnUtils::copyDirectory(const QString &source, const QString &target, bool overwrite)
{
    // mkdir makes one level only: the parent of target must exist. The first failure ends the copy
    // at any depth and leaves what was copied so far.
    QDir targetDir(target);
    if (!targetDir.exists() && !targetDir.mkdir(targetDir.absolutePath()))
        return false;

    // Default listing: files and folders, neither hidden nor system, sorted by name ignoring case.
    const QDir sourceDir(source);
    const QFileInfoList entries = sourceDir.entryInfoList(QDir::AllEntries, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // QDir::AllEntries lists these two as well; following them would copy the folder into
        // itself and climb to its parent.
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString targetEntry = target + varnconst::kSeparator + name;
        if (entry.isDir()) {
            if (!copyDirectory(entry.filePath(), targetEntry, overwrite))
                return false;
            continue;
        }
        if (overwrite && QFileInfo::exists(targetEntry))
            QFile::remove(targetEntry);
        if (!copyFile(entry.filePath(), targetEntry, false))
            return false;
    }
    return true;
}

// A folder that does not exist gives false too, so false alone does not mean that something was
// left behind.
bool VarnUtils::deleteDirectory(const QString &folder)
{
    if (!QDir(folder).exists())
        return false;
    return removeTree(folder);
}
