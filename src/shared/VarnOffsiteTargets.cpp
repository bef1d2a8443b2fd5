#include "VarnOffsiteTarget.h"

#include "VarnOffsiteFolder.h"

#include <QRegularExpression>

// The rclone remote is built in when its class is part of this tree.
#if __has_include("VarnOffsiteRclone.h")
#include "VarnOffsiteRclone.h"
#define VARN_HAS_RCLONE_TARGET 1
#endif

bool isRcloneRemote(const QString &path)
{
    // rclone's remote names: letters, digits, "_", "-", ".", "+", "@" and inner spaces; a leading ":"
    // names a backend on the fly (":s3:bucket"). One letter before the colon is a Windows drive.
    static const QRegularExpression remote(QStringLiteral("^:?[\\w.+@-](?:[\\w.+@ -]*[\\w.+@-])+:"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    return remote.match(path).hasMatch() && !path.startsWith(QLatin1Char('-'));
}

std::unique_ptr<VarnOffsiteTarget> makeOffsiteTarget(const VarnOffsiteSettings &settings,
                                                     std::shared_ptr<std::atomic<bool>> stop, QString &error)
{
    if (settings.path.trimmed().isEmpty()) {
        error = QStringLiteral("no off-site target is set (BackUpParameters/offsitepath)");
        return nullptr;
    }
    if (!isRcloneRemote(settings.path))
        return std::make_unique<VarnOffsiteFolder>(settings.path);
#ifdef VARN_HAS_RCLONE_TARGET
    return std::make_unique<VarnOffsiteRclone>(settings, std::move(stop));
#else
    Q_UNUSED(stop);
    error = QStringLiteral("rclone remotes are not built in");
    return nullptr;
#endif
}
