/*
 * Keeps a list of escaped names in a small text file inside a folder backup, reads it back, and
 * merges the lists of the catalog's folder backups into one set of path bytes. An empty list is
 * stored as no file at all.
 */
#include "VarnDamageRecord.h"

#include "VarnBackupCatalog.h"
#include "VarnFileUtils.h"
#include "VarnManifest.h"

#include <QFile>

namespace {

const QByteArray kHeader = QByteArrayLiteral("varn-damaged 1\n");

} // namespace

namespace varndamagerecord {

bool write(const QString &backupPath, const QStringList &names, QString &failure)
{
    const QString path = backupPath + QLatin1Char('/') + kFileName;
    if (names.isEmpty()) {
        // A record that is already absent counts as success.
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        failure = QStringLiteral("cannot remove %1").arg(path);
        return false;
    }
    QByteArray text = kHeader;
    for (const QString &name : names)
        text += name.toUtf8() + '\n';
    QString error;
    if (writeFileWhole(path, text, error))
        return true;
    failure = QStringLiteral("cannot write %1: %2").arg(path, error);
    return false;
}

QStringList recordedIn(const QString &backupPath)
{
    QStringList names;
    QFile file(backupPath + QLatin1Char('/') + kFileName);
    // A missing file, an unreadable one and one with another first line all give an empty list;
    // the caller is not told which.
    if (!file.open(QIODevice::ReadOnly) || file.readLine() != kHeader)
        return names;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed(); // escaped names hold no white space
        // Serves only as a test: the line is returned still escaped.
        std::string bytes;
        if (varnmanifest::unescapeName(line.toStdString(), bytes))
            names << QString::fromUtf8(line);
    }
    return names;
}

std::unordered_set<std::string> recordedNames(const QString &backupFolder)
{
    std::unordered_set<std::string> names;
    for (const VarnBackupEntry &backup : varnbackupcatalog::listBackups(backupFolder)) {
        if (!backup.isFolder)
            continue;
        for (const QString &name : recordedIn(backup.path)) {
            std::string bytes;
            // The result needs no check, since recordedIn returns only names that unescape.
            varnmanifest::unescapeName(name.toStdString(), bytes);
            names.insert(bytes);
        }
    }
    return names;
}

} // namespace varndamagerecord
