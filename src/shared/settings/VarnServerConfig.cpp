/*
 * Each getter takes a new VarnBackupSettings::read() and hands out one field of it, so two calls
 * in a row can see different states of the file; code that needs values that agree should read
 * VarnBackupSettings once itself. The two folder getters can also change the disk, because they
 * create a default folder on the way.
 */
#include "VarnServerConfig.h"

#include "VarnBackupSettings.h"
#include "ZephCommon.h"

QString VarnServerConfig::getProjectsPath() const
{
    const VarnBackupSettings settings = VarnBackupSettings::read();
    if (settings.projectsFolderIsDefault)
        forceDirectories(settings.projectsFolder);
    return settings.projectsFolder;
}

QString VarnServerConfig::getBackupPath(bool createDefault) const
{
    const VarnBackupSettings settings = VarnBackupSettings::read();
    // Only the default folder is created. A configured one is returned as it stands, so the caller
    // must expect that it may not exist.
    if (settings.backupFolderIsDefault && createDefault)
        forceDirectories(settings.backupFolder);
    return settings.backupFolder;
}

QString VarnServerConfig::getBackupTime() const
{
    return VarnBackupSettings::read().backupTime;
}

int VarnServerConfig::getBackupDays() const
{
    return VarnBackupSettings::read().backupDays;
}

bool VarnServerConfig::getHardlinks() const
{
    return VarnBackupSettings::read().hardLinks;
}

VarnSnapshotSetting VarnServerConfig::getSnapshot() const
{
    return VarnBackupSettings::read().snapshot;
}

QString VarnServerConfig::getPgUser() const
{
    return VarnBackupSettings::read().pgUser;
}

VarnOffsiteSettings VarnServerConfig::getOffsite() const
{
    return VarnBackupSettings::read().offsite;
}

QString VarnServerConfig::getNotifyUrl() const
{
    return VarnBackupSettings::read().notifyUrl;
}

QString VarnServerConfig::getMetricsFile() const
{
    return VarnBackupSettings::read().metricsFile;
}
