/*
 * Turns one parse of serverconfig.ini into a filled VarnBackupSettings. read() finds the server
 * data folder and passes it with the file's path to readFile(), which looks up each value through
 * ConfigFile and puts a default where one is absent or unusable. The order of the lookups matters:
 * the off-site retention falls back on the local values, so those must be read first. Values taken
 * in spite of a problem can add a sentence to warnings.
 */
#include "VarnBackupSettings.h"

#include "VarnConstants.h"
#include "VarnServerFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace {

// The program called name (rclone, restic) beside this program, else the one on PATH.
QString programBesideUs(const QString &name)
{
#ifdef _WIN32
    const QString fileName = name + QStringLiteral(".exe");
#else
    const QString fileName = name;
#endif
    // applicationDirPath() needs an application object. Without one, or with no such file in that
    // folder, the bare file name is returned, which leaves the search to PATH when the program is
    // started.
    const bool running = QCoreApplication::instance() != nullptr;
    const QString besideUs =
        running ? QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName : QString();
    return running && QFileInfo(besideUs).isFile() ? besideUs : fileName;
}

// One parse of the file; every lookup below reads the parsed values. Nothing is ever written back.
class ConfigFile
{
public:
    explicit ConfigFile(const QString &path) : settings(path, QSettings::IniFormat)
    {
        // Must come before the first lookup, or letters outside ASCII in a path stored as UTF-8
        // would be misread.
        settings.setIniCodec("UTF-8");
    }
    QVariant value(const QString &group, const QString &key) const
    {
        return settings.value(group + varnconst::kKeySeparator + key);
    }
    QString text(const QString &group, const QString &key) const { return value(group, key).toString(); }
    // Trimmed, so a value of blanks alone counts as empty and gets its default like an absent one.
    QString backupText(const QString &key) const { return text(varnconst::kBackUpParameters, key).trimmed(); }

private:
    QSettings settings;
};

// A count of weeks or months to keep: absent or empty gives fallback; negative or not a number counts as
// 0 (no period kept, the retention days alone decide) and says so in warnings.
int keepCount(const ConfigFile &file, const QString &key, int fallback, QStringList &warnings)
{
    // With a fallback of 4, an absent key gives 4, "2" gives 2, and "-1" or "two" gives 0 with a
    // warning, not 4.
    const QString text = file.backupText(key);
    if (text.isEmpty())
        return fallback;
    bool converted = false;
    const int count = text.toInt(&converted);
    if (converted && count >= 0)
        return count;
    // The three texts go into one arg() call, which fills the places in a single pass, so a "%1"
    // inside the setting's own text is left as it stands.
    warnings << QStringLiteral("%1/%2 is \"%3\", not a count of 0 or more: it counts as 0")
                    .arg(varnconst::kBackUpParameters, key, text);
    return 0;
}

} // namespace

bool VarnBackupSettings::folderKind() const
{
    return backupType == varnconst::kFolderBackupType;
}

VarnBackupSettings VarnBackupSettings::read()
{
    const QString serverFolder = varnserverfolder::path();
    return readFile(serverFolder, serverFolder + varnconst::kConfigFileSuffix);
}

VarnBackupSettings VarnBackupSettings::readFile(const QString &serverFolder, const QString &configFile)
{
    const ConfigFile file(configFile);
    VarnBackupSettings settings;
    settings.serverFolder = serverFolder;

    settings.projectsFolder = file.text(varnconst::kStartParameters, varnconst::kProjects);
    // Recorded before the default is filled in, since afterwards a default folder looks like a
    // configured one. VarnServerLocations::of() creates the folder only when this is true.
    settings.projectsFolderIsDefault = settings.projectsFolder.isEmpty();
    if (settings.projectsFolderIsDefault)
        settings.projectsFolder = serverFolder + varnconst::kProjectsSuffix;
    settings.backupFolder = file.text(varnconst::kBackUpParameters, varnconst::kBackupPath);
    settings.backupFolderIsDefault = settings.backupFolder.isEmpty();
    if (settings.backupFolderIsDefault)
        settings.backupFolder = serverFolder + varnconst::kBackupFolderSuffix;
    // Kept as text and not checked here: "7:30" stays "7:30", and parsePlannedTime() can read it
    // later.
    settings.backupTime = file.text(varnconst::kBackUpParameters, varnconst::kBackupTime);
    if (settings.backupTime.isEmpty())
        settings.backupTime = varnconst::kDefaultBackupTime;
    // toInt() tells through converted whether the text was a number, so a stored 0 stays 0 while
    // an absent value or "abc" becomes 20. The flag is used again for the off-site numbers below,
    // each time set by the call just before its test.
    bool converted = false;
    settings.backupDays = file.value(varnconst::kBackUpParameters, varnconst::kBackupDays).toInt(&converted);
    if (!converted)
        settings.backupDays = varnconst::kDefaultBackupDays;
    // Taken as it is (retention counts it as 0), but told.
    if (settings.backupDays < 0)
        settings.warnings << QStringLiteral(
                                 "%1/%2 is %3, below 0: it counts as 0, so each successful backup "
                                 "removes every other backup dated today or earlier and keeps only "
                                 "itself")
                                 .arg(varnconst::kBackUpParameters, varnconst::kBackupDays)
                                 .arg(settings.backupDays);
    settings.keepWeekly = keepCount(file, varnconst::kBackupKeepWeekly, 0, settings.warnings);
    settings.keepMonthly = keepCount(file, varnconst::kBackupKeepMonthly, 0, settings.warnings);
    // Only an absent type means a folder copy by default. A stored text that is no number becomes
    // 0, which differs from kFolderBackupType, so folderKind() then reports an archive.
    const QVariant type = file.value(varnconst::kBackupAndRestoreOption, varnconst::kBackupType);
    settings.backupType = type.isValid() ? type.toInt() : varnconst::kFolderBackupType;

    // Hard links are on unless the setting says false or 0.
    const QVariant links = file.value(varnconst::kBackUpParameters, varnconst::kHardlinks);
    // The test for empty text is needed because toBool() gives false for an empty string, which
    // would turn hard links off for a key left without a value.
    settings.hardLinks = !links.isValid() || links.toString().trimmed().isEmpty() || links.toBool();
    settings.snapshot =
        varnsnapshotchoice::settingOf(file.text(varnconst::kBackUpParameters, varnconst::kSnapshot));
    settings.pgUser = file.backupText(varnconst::kPgUser);
    if (settings.pgUser.isEmpty())
        settings.pgUser = varnconst::kDefaultPgUser;

    settings.offsite.path = file.backupText(varnconst::kOffsitePath);
    settings.offsite.rclone = file.backupText(varnconst::kRclone);
    if (settings.offsite.rclone.isEmpty())
        settings.offsite.rclone = programBesideUs(QStringLiteral("rclone"));
    settings.offsite.restic = file.backupText(varnconst::kRestic);
    if (settings.offsite.restic.isEmpty())
        settings.offsite.restic = programBesideUs(QStringLiteral("restic"));
    settings.offsite.passwordFile = file.backupText(varnconst::kOffsitePasswordFile);
    // An absent value converts to false, so a repository is used only when the file asks for one.
    settings.offsite.repository =
        file.value(varnconst::kBackUpParameters, varnconst::kOffsiteRepository).toBool();
    // A period must be at least 1: "14" is kept, while "0", "-5", an empty value or other text
    // gives the default of 30.
    const int checkDays = file.backupText(varnconst::kOffsiteCheckDays).toInt(&converted);
    settings.offsite.checkDays = converted && checkDays > 0 ? checkDays : varnconst::kDefaultOffsiteCheckDays;
    // Unlike checkDays, any number is taken, 0 and negatives included. Only an absent value or one
    // that is no number falls back: with backupdays at 10 and no offsitedays, days is 10.
    const int offsiteDays =
        file.text(varnconst::kBackUpParameters, varnconst::kOffsiteDays).toInt(&converted);
    settings.offsite.days = converted ? offsiteDays : settings.backupDays;
    settings.offsite.bwlimit = file.backupText(varnconst::kOffsiteBwlimit);
    // The local counts are the fallback, already cleaned by their own keepCount() call. With 4
    // weeks kept locally, an absent off-site value keeps 4 too, while an explicit "0" keeps none.
    settings.offsite.keepWeekly =
        keepCount(file, varnconst::kOffsiteKeepWeekly, settings.keepWeekly, settings.warnings);
    settings.offsite.keepMonthly =
        keepCount(file, varnconst::kOffsiteKeepMonthly, settings.keepMonthly, settings.warnings);

    // These two have no default: empty stays empty and means that the feature is off.
    settings.notifyUrl = file.backupText(varnconst::kNotifyUrl);
    settings.metricsFile = file.backupText(varnconst::kMetricsFile);
    return settings;
}
