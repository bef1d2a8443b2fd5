/*
 * Stores the outcome of the last backup attempt as two lines of text and reads it back. write()
 * and read() must agree on the layout: end time, a space and the outcome word, then the reason on
 * its own line. A record that read() cannot make sense of gives the default object, whose endedAt
 * is invalid.
 */
#include "VarnLastAttempt.h"

#include "VarnConstants.h"
#include "VarnFileUtils.h"
#include "VarnServerFolder.h"

#include <QFile>

namespace {

const QString kSuccessWord = QStringLiteral("success");
const QString kFailureWord = QStringLiteral("failure");

} // namespace

QString VarnLastAttempt::filePath()
{
    return varnserverfolder::path() + QStringLiteral("/lastAttempt.txt");
}

bool VarnLastAttempt::write(QString &error) const
{
    QString oneLine = reason;
    // read() takes the second line alone as the reason, so a line end inside it would lose the
    // rest.
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString text = endedAt.toString(varnconst::kDateTimeFormat) + QLatin1Char(' ') +
                         (succeeded ? kSuccessWord : kFailureWord) + QLatin1Char('\n') + oneLine +
                         QLatin1Char('\n');
    return writeFileWhole(filePath(), text.toUtf8(), error);
}

VarnLastAttempt VarnLastAttempt::read()
{
    VarnLastAttempt attempt;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return attempt;
    const QStringList lines = QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'));
    // value() gives an empty string for a missing part, so an empty or cut file fails the check
    // below instead of reading out of range.
    const QStringList head = lines.value(0).split(QLatin1Char(' '));
    const QDateTime endedAt = QDateTime::fromString(head.value(0), varnconst::kDateTimeFormat);
    const QString word = head.value(1).trimmed();
    if (!endedAt.isValid() || (word != kSuccessWord && word != kFailureWord))
        return attempt;
    attempt.endedAt = endedAt;
    attempt.succeeded = word == kSuccessWord;
    attempt.reason = lines.value(1).trimmed();
    return attempt;
}
