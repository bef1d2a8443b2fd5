/*
 * Writes and finds the one-line marks a backup carries: markFolder and writeCompanionFile put them
 * in a file beside a folder backup's items, archiveComment joins them into the text for an
 * archive, and markedLines reads either kind back by the mark at a line's start.
 */
#include "VarnUnprovenDatabase.h"

#include "NativeFileContent.h"
#include "VarnArchiveComment.h"
#include "VarnBackupItems.h"
#include "VarnNativePath.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace varnunproven {

QString reasonIn(const QString &backupPath)
{
    // Only the first marked line counts; value(0) gives an empty text when the list is empty, so a
    // backup without the mark needs no check of its own.
    return markedLines(backupPath, varnbackupitems::kUnprovenDatabaseFile,
                       varnbackupitems::kUnprovenDatabaseMark)
        .value(0)
        .trimmed();
}

QStringList markedLines(const QString &backupPath, const QString &fileName, const QString &mark)
{
    QString text;
    if (QFileInfo(backupPath).isDir()) {
        QFile file(backupPath + QLatin1Char('/') + fileName);
        // At most 64 KiB are read, so a mark further into the file is not found. A file that does
        // not open leaves text empty, which gives the same result as no mark.
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.read(64 * 1024));
    } else {
        text = varnarchivecomment::read(backupPath);
    }
    QStringList found;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(mark))
            found << line.mid(mark.size());
    }
    return found;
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

QString archiveComment(const QString &databaseCheck, const QString &unprovenReason,
                       const QStringList &tablespaceLines)
{
    QStringList lines;
    if (!databaseCheck.isEmpty())
        lines << varnbackupitems::kDamagedDatabaseMark + databaseCheck;
    if (!unprovenReason.isEmpty())
        lines << varnbackupitems::kUnprovenDatabaseMark + unprovenReason;
    // Each text must be a single line: markedLines splits at line ends, so whatever follows a line
    // break in a reason would stand without its mark and be lost.
    return (lines + tablespaceLines).join(QLatin1Char('\n'));
}

} // namespace varnunproven
