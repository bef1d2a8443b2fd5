#pragma once
// Names shared by the server's tools: setting groups and keys, registry locations and path suffixes.
// Suffixes that begin with a separator use the platform's own one.

#include <QString>

namespace varnconst {

#ifdef _WIN32
#define VARN_SEP "\\"
#else
#define VARN_SEP "/"
#endif

inline const QString kSeparator = QStringLiteral(VARN_SEP);

// serverconfig.ini groups and keys
inline const QString kStartParameters = QStringLiteral("StartParameters");
inline const QString kProjects = QStringLiteral("projects");
inline const QString kBackUpParameters = QStringLiteral("BackUpParameters");
inline const QString kBackupPath = QStringLiteral("backuppath");
inline const QString kBackupTime = QStringLiteral("backuptime");
inline const QString kBackupDays = QStringLiteral("backupdays");
// Beyond the retention days, the newest backup of each of this many weeks and months stays.
inline const QString kBackupKeepWeekly = QStringLiteral("backupkeepweekly");
inline const QString kBackupKeepMonthly = QStringLiteral("backupkeepmonthly");
inline const QString kHardlinks = QStringLiteral("hardlinks");
inline const QString kSnapshot = QStringLiteral("snapshot");
inline const QString kPgUser = QStringLiteral("pguser");
inline const QString kDefaultPgUser = QStringLiteral("postgres");
// The off-site copy (VarnOffsiteTarget.h).
inline const QString kOffsitePath = QStringLiteral("offsitepath");
inline const QString kRclone = QStringLiteral("rclone");
inline const QString kOffsiteDays = QStringLiteral("offsitedays");
inline const QString kOffsiteKeepWeekly = QStringLiteral("offsitekeepweekly");
inline const QString kOffsiteKeepMonthly = QStringLiteral("offsitekeepmonthly");
inline const QString kOffsiteBwlimit = QStringLiteral("offsitebwlimit");
inline const QString kRestic = QStringLiteral("restic");
inline const QString kOffsitePasswordFile = QStringLiteral("offsitepasswordfile");
inline const QString kOffsiteRepository = QStringLiteral("offsiterepository");
inline const QString kOffsiteCheckDays = QStringLiteral("offsitecheckdays");
constexpr int kDefaultOffsiteCheckDays = 30;
inline const QString kNotifyUrl = QStringLiteral("notifyurl");
inline const QString kMetricsFile = QStringLiteral("metricsfile");
inline const QString kBackupAndRestoreOption = QStringLiteral("BackupAndRestoreOption");
inline const QString kBackupType = QStringLiteral("BackupType");
inline const QString kKeySeparator = QStringLiteral("/");

// Registry: where the common documents folder is found.
inline const QString kShellFoldersKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
inline const QString kCommonDocuments = QStringLiteral("Common Documents");
inline const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

// Server data folder and the items in it.
inline const QString kServerFolderSuffix =
    QStringLiteral(VARN_SEP "Lumarik" VARN_SEP "Varn SC" VARN_SEP "Server");
inline const QString kConfigFileSuffix = QStringLiteral(VARN_SEP "serverconfig.ini");
inline const QString kProjectsSuffix = QStringLiteral(VARN_SEP "projects");
inline const QString kBackupFolderSuffix = QStringLiteral(VARN_SEP "ServerProjBackUp");
inline const QString kOcrSuffix = QStringLiteral(VARN_SEP "ocr");
inline const QString kReportSuffix = QStringLiteral(VARN_SEP "report");
inline const QString kEtenderSuffix = QStringLiteral(VARN_SEP "etender");
inline const QString kPgsqlSuffix = QStringLiteral(VARN_SEP "pgsql");
inline const QString kPgsqlItem = QStringLiteral("pgsql");
inline const QString kServerDbSuffix = QStringLiteral(VARN_SEP "VarnServerDB.db");
inline const QString kServerDbName = QStringLiteral("VarnServerDB.db");
// The record of successful backups (VarnBackupInfo.h), which the program writes and the tool reads.
inline const QString kBackupInfoFile = QStringLiteral("/backupInfo.log");
inline const QString kLogFileTemplate = QStringLiteral(VARN_SEP "Log" VARN_SEP "AutoBackupLog%1.log");

// Backups: each is named by the moment it was begun, "yyyy-MM-dd-hh-mm-ss.bak", and carries the
// unfinished name "yyyy-MM-dd-hh-mm-ss.bak.unfinished" while it is written.
inline const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd-hh-mm-ss");
inline const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
inline const QString kTimeFormat = QStringLiteral("hh:mm");
inline const QString kBackupSuffix = QStringLiteral(".bak");
inline const QString kUnfinishedSuffix = QStringLiteral(".unfinished");
inline const QString kUnfinishedBackupSuffix = kBackupSuffix + kUnfinishedSuffix;
inline const QString kBackupNameFilter = QStringLiteral("*.bak");

// The server's web service, which must run while a backup is made and be stopped for a restore in place.
inline const QString kWebServiceName = QStringLiteral("VarnTomcat");

// Defaults of the backup settings.
inline const QString kDefaultBackupTime = QStringLiteral("23:00");
constexpr int kDefaultBackupDays = 20;
constexpr int kFolderBackupType = 2;
// Any other BackupType is an archive; this is the one a backup asked for as an archive is given.
constexpr int kArchiveBackupType = 1;

} // namespace varnconst
