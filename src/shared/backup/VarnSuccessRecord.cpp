/*
 * Scans the whole file for its latest valid moment, reporting a failure as text in the record.
 */
#include "VarnSuccessRecord.h"

#include "VarnConstants.h"

#include <QFile>
#include <QFileInfo>

VarnSuccessRecord VarnSuccessRecord::read(const QString &path)
{
    VarnSuccessRecord record;
    const QFileInfo entry(path);
    // exists() follows links, so a link to a missing target looks absent; isSymLink() sends it on
    // to open(), whose error is then reported.
    if (!entry.exists() && !entry.isSymLink())
        return record;
    if (entry.isDir()) {
        record.unreadable = QStringLiteral("it is a folder");
        return record;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        record.unreadable = file.errorString();
        return record;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A blank line still carries its line break, so an empty result with an error set is a
        // failed read.
        if (line.isEmpty() && file.error() != QFileDevice::NoError) {
            record.unreadable = file.errorString();
            return record;
        }
        // A blank or edited line records nothing.
        const QDateTime moment =
            QDateTime::fromString(QString::fromLocal8Bit(line).trimmed(), varnconst::kDateTimeFormat);
        if (moment.isValid() && (!record.newest.isValid() || moment > record.newest))
            record.newest = moment;
    }
    return record;
}
