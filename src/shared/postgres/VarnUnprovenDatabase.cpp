#include "VarnUnprovenDatabase.h"

#include "NativeFileContent.h"
#include "VarnBackupItems.h"
#include "VarnNativePath.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>

#include <zip.h>

namespace {

struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

QString reasonAfterMark(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(varnbackupitems::kUnprovenDatabaseMark))
            return line.mid(varnbackupitems::kUnprovenDatabaseMark.size()).trimmed();
    }
    return QString();
}

} // namespace

namespace varnunproven {

QString reasonIn(const QString &backupPath)
{
    const QFileInfo backup(backupPath);
    if (backup.isDir()) {
        QFile mark(backupPath + QLatin1Char('/') + varnbackupitems::kUnprovenDatabaseFile);
        return mark.open(QIODevice::ReadOnly) ? reasonAfterMark(QString::fromUtf8(mark.read(64 * 1024)))
                                              : QString();
    }
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(QFile::encodeName(backupPath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return QString();
    const char *comment = zip_get_archive_comment(archive.get(), nullptr, ZIP_FL_ENC_UTF_8);
    return comment ? reasonAfterMark(QString::fromUtf8(comment)) : QString();
}

bool writeCompanionFile(const QString &folder, const QString &name, const QString &text, QString &failure)
{
    const QString path = folder + QLatin1Char('/') + name;
    platform::NativeError error;
    if (platform::writeNewFileFlushed(native(path), text.toUtf8().toStdString(), error))
        return true;
    failure = QStringLiteral("cannot write %1: %2").arg(path, QString::fromStdString(error.text));
    return false;
}

bool markFolder(const QString &folder, const QString &reason, QString &failure)
{
    return writeCompanionFile(folder, varnbackupitems::kUnprovenDatabaseFile,
                              varnbackupitems::kUnprovenDatabaseMark + reason, failure);
}

QString archiveComment(const QString &databaseCheck, const QString &unprovenReason)
{
    QStringList lines;
    if (!databaseCheck.isEmpty())
        lines << varnbackupitems::kDamagedDatabaseMark + databaseCheck;
    if (!unprovenReason.isEmpty())
        lines << varnbackupitems::kUnprovenDatabaseMark + unprovenReason;
    return lines.join(QLatin1Char('\n'));
}

} // namespace varnunproven
