#pragma once
// Names used by the auto-backup program only.

#include <QString>

namespace autobackupconst {

inline const QString kConfigFileName = QStringLiteral("serverconfig.ini");

inline const QString kSingleInstanceSemaphore = QStringLiteral("VarnAutoBackupSS");
inline const QString kSingleInstanceMemory = QStringLiteral("VarnAutoBackup");
inline const QString kTranslationFile = QStringLiteral("VarnUIStyle_en_US.qm");
constexpr int kEventPumpPeriodMs = 5000;

} // namespace autobackupconst
