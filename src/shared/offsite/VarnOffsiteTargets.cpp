#include "VarnOffsiteTarget.h"

#include "VarnOffsiteFolder.h"
#include "VarnOffsiteRclone.h"
#include "VarnOffsiteRepository.h"

#include <QRegularExpression>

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
    if (keepsRepository(settings))
        return std::make_unique<VarnOffsiteRepository>(settings, std::move(stop));
    return std::make_unique<VarnOffsiteFolder>(settings.path);
}
