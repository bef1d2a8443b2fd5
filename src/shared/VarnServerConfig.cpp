/*
 * Turns stored settings into values the backup code can use, with defaults for many of them when
 * they are empty or do not convert. Each getter asks VarnUtils anew and keeps nothing, so two
 * calls can differ if the configuration changes in between. The folder getters share
 * folderOrDefault(), which may also create a folder on disk.
 */
#include "VarnServerConfig.h"

#include "VarnConstants.h"
#include "VarnUtils.h"
#include "ZephCommon.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString configText(const QString &group, const QString &key)
{
    return VarnUtils::getInstance()->getConfigValue(group, key).toString();
}

// A stored folder as it stands, or the default folder below the server data folder, created if missing
// when create is set.
QString folderOrDefault(const QString &key, const QString &group, const QString &defaultSuffix, bool create)
{
    QString value = configText(group, key);
    if (value.isEmpty()) {
        value = VarnUtils::getServerPath() + defaultSuffix;
        if (create)
            forceDirectories(value);
    }
    return value;
}

} // namespace

// More than a query: with no folder stored, the call creates the default one, so the time at which
// it is called matters.
QString VarnServerConfig::getProjectsPath() const
{
    return folderOrDefault(varnconst::kProjects, varnconst::kStartParameters, varnconst::kProjectsSuffix,
                           true);
}

QString VarnServerConfig::getBackupPath(bool createDefault) const
{
    return folderOrDefault(varnconst::kBackupPath, varnconst::kBackUpParameters,
                           varnconst::kBackupFolderSuffix, createDefault);
}

QString VarnServerConfig::getBackupTime() const
{
    const QString value = configText(varnconst::kBackUpParameters, varnconst::kBackupTime);
    return value.isEmpty() ? varnconst::kDefaultBackupTime : value;
}

int VarnServerConfig::getBackupDays() const
{
    bool converted = false;
    const int days = VarnUtils::getInstance()
                         ->getConfigValue(varnconst::kBackUpParameters, varnconst::kBackupDays)
                         .toInt(&converted);
    // Text such as "seven" or an empty setting gives the default, but "0" converts and is returned
    // as 0: the range is left to the caller.
    return converted ? days : varnconst::kDefaultBackupDays;
}

bool VarnServerConfig::getHardlinks() const
{
    const QVariant value =
        VarnUtils::getInstance()->getConfigValue(varnconst::kBackUpParameters, varnconst::kHardlinks);
    // On unless switched off. Blank text is tested first because toBool() would make it false. Of
    // stored text, toBool() takes "0" and "false" as false and anything else, "no" included, as
    // true.
    return !value.isValid() || value.toString().trimmed().isEmpty() || value.toBool();
}

VarnSnapshotSetting VarnServerConfig::getSnapshot() const
{
    return varnsnapshotchoice::settingOf(configText(varnconst::kBackUpParameters, varnconst::kSnapshot));
}

QString VarnServerConfig::getPgUser() const
{
    const QString value = configText(varnconst::kBackUpParameters, varnconst::kPgUser).trimmed();
    return value.isEmpty() ? varnconst::kDefaultPgUser : value;
}

VarnOffsiteSettings VarnServerConfig::getOffsite() const
{
    VarnOffsiteSettings settings;
    settings.path = configText(varnconst::kBackUpParameters, varnconst::kOffsitePath).trimmed();
    settings.rclone = configText(varnconst::kBackUpParameters, varnconst::kRclone).trimmed();
    if (settings.rclone.isEmpty()) {
#ifdef _WIN32
        const QString besideUs = QCoreApplication::applicationDirPath() + QStringLiteral("/rclone.exe");
#else
        const QString besideUs = QCoreApplication::applicationDirPath() + QStringLiteral("/rclone");
#endif
        // Without an application object applicationDirPath() is empty and besideUs would point at
        // the root folder, so the instance is asked for too. The bare name is the last resort,
        // left for the system to find.
        const bool beside = QCoreApplication::instance() && QFileInfo(besideUs).isFile();
        settings.rclone = beside ? besideUs : QStringLiteral("rclone");
    }
    bool converted = false;
    const int days = configText(varnconst::kBackUpParameters, varnconst::kOffsiteDays).toInt(&converted);
    // Without a usable count of its own, offsite takes the one for backups: an empty setting and
    // 14 backup days give 14.
    settings.days = converted ? days : getBackupDays();
    settings.bwlimit = configText(varnconst::kBackUpParameters, varnconst::kOffsiteBwlimit).trimmed();
    return settings;
}

QString VarnServerConfig::getNotifyUrl() const
{
    return configText(varnconst::kBackUpParameters, varnconst::kNotifyUrl).trimmed();
}

QString VarnServerConfig::getMetricsFile() const
{
    return configText(varnconst::kBackUpParameters, varnconst::kMetricsFile).trimmed();
}
