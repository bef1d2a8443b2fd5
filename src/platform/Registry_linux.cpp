/*
 * Answers registry reads from an INI file. The file's path is worked out and the settings object
 * built anew for each call.
 */
#include "Registry.h"

#include <QSettings>
#include <QString>
#include <QtGlobal>

namespace {

QString standInFile()
{
    const QString fromEnvironment = qEnvironmentVariable("VARN_REGISTRY_FILE");
    return fromEnvironment.isEmpty() ? QStringLiteral("/etc/Lumarik/registry.ini") : fromEnvironment;
}

} // namespace

std::wstring platform::readRegistryString(const std::wstring &keyPath, const std::wstring &valueName)
{
    // A section [HKEY_...\A\B] with key K is addressed as "HKEY_.../A/B/K" by Qt's INI reader.
    QSettings standIn(standInFile(), QSettings::IniFormat);
    // Without a codec Qt 5 reads INI text as Latin-1, which would garble other characters.
    standIn.setIniCodec("UTF-8");
    const QString key = QString::fromStdWString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/')) +
                        QLatin1Char('/') + QString::fromStdWString(valueName);
    // An absent key gives an invalid QVariant, whose text is empty.
    return standIn.value(key).toString().toStdWString();
}
