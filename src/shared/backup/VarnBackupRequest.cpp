/*
 * Names the channel on which a backup can be requested and translates its messages to and from
 * single lines of JSON. The asking side sends requestLine, which readRequest checks and takes
 * apart; progressLine and answerLine make the replies, and readLine tells them apart, returning
 * true once the final answer is in hand. Nothing here opens the channel or keeps state between
 * calls.
 */
#include "VarnBackupRequest.h"

#include "MachineLock.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnbackuprequest {

namespace {

const char *const kProgramName = "VarnServerAutoBackup";

struct ResultName
{
    Result result;
    const char *name;
};

// Used in both directions, by answerLine and readLine. A Result without a row here would be sent
// with an empty name and read back as BadRequest.
const ResultName kResultNames[] = {
    {Result::Success, "success"},  {Result::Unproven, "unproven"},      {Result::Failed, "failed"},
    {Result::DiskRefused, "disk"}, {Result::ServiceDown, "service"},    {Result::Busy, "busy"},
    {Result::Refused, "refused"},  {Result::BadRequest, "bad-request"},
};

// Compact JSON escapes line feeds inside strings, so the one added here is the only raw one and
// marks the end of the message.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

// With VARN_LOCK_FILE set to /tmp/a.lock the folder is /tmp/a.lock.requests. On Windows the text
// is empty, as channelName there does not use a folder.
QString channelFolder()
{
#ifdef Q_OS_WIN
    return QString();
#else
    // Beside the program's single-instance lock, so that copies given their own lock (tests) have their
    // own channel too.
    const QString chosen = qEnvironmentVariable("VARN_LOCK_FILE");
    if (!chosen.isEmpty())
        return chosen + QStringLiteral(".requests");
    return QFileInfo(QString::fromStdString(platform::machineLockName(std::string()))).absolutePath() +
           QLatin1Char('/') + QLatin1String(kProgramName) + QStringLiteral(".requests");
#endif
}

QString channelName()
{
#ifdef Q_OS_WIN
    const QString chosen = qEnvironmentVariable("VARN_LOCK_FILE");
    QString name = QLatin1String(kProgramName) + QStringLiteral(".requests");
    // The hash keeps copies with different lock files apart without putting a path into the name.
    // Both ends must see the same VARN_LOCK_FILE to arrive at the same channel.
    if (!chosen.isEmpty())
        name += QLatin1Char('.') + QString::number(qHash(chosen), 16);
    return name;
#else
    return channelFolder() + QStringLiteral("/socket");
#endif
}

QByteArray requestLine(const QString &kind)
{
    QJsonObject request{{QStringLiteral("request"), QStringLiteral("backup")}};
    // An empty kind leaves the key out, because readRequest takes a missing kind as no preference
    // but refuses an empty one.
    if (!kind.isEmpty())
        request.insert(QStringLiteral("kind"), kind);
    return line(request);
}

// Text that is not JSON gives a document that is no object and is refused by the first check. kind
// may already have been changed when the second check returns false, so use it only after true.
bool readRequest(const QByteArray &text, QString &kind, QString &error)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.trimmed());
    const QJsonObject request = document.object();
    if (!document.isObject() ||
        request.value(QStringLiteral("request")).toString() != QLatin1String("backup")) {
        error = QStringLiteral("the request is not one for a backup");
        return false;
    }
    const QJsonValue asked = request.value(QStringLiteral("kind"));
    kind = asked.isUndefined() ? QString() : asked.toString();
    // A kind that is present but not a string, such as 5, becomes an empty text and is refused
    // here.
    if (!asked.isUndefined() && kind != QLatin1String("folder") && kind != QLatin1String("archive")) {
        error = QStringLiteral("the kind of backup asked for is neither folder nor archive");
        return false;
    }
    return true;
}

QByteArray progressLine(const QString &text)
{
    return line(QJsonObject{{QStringLiteral("progress"), text}});
}

QByteArray answerLine(const Answer &answer)
{
    QString name;
    for (const ResultName &entry : kResultNames)
        if (entry.result == answer.result)
            name = QLatin1String(entry.name);
    return line(QJsonObject{{QStringLiteral("result"), name},
                            {QStringLiteral("backup"), answer.backup},
                            {QStringLiteral("reason"), answer.reason}});
}

// False means a progress line, with answer left untouched; true means that no further line is to
// be awaited.
bool readLine(const QByteArray &text, QString &progress, Answer &answer)
{
    const QJsonObject object = QJsonDocument::fromJson(text.trimmed()).object();
    if (object.contains(QStringLiteral("progress"))) {
        progress = object.value(QStringLiteral("progress")).toString();
        return false;
    }
    // Set before the lookup, so an unreadable line or an unknown result name still ends the
    // exchange, as a BadRequest with this reason. Only a known name replaces all three fields.
    answer = Answer{Result::BadRequest, QString(), QStringLiteral("the program's answer cannot be read")};
    const QString name = object.value(QStringLiteral("result")).toString();
    for (const ResultName &entry : kResultNames) {
        if (name == QLatin1String(entry.name)) {
            answer.result = entry.result;
            answer.backup = object.value(QStringLiteral("backup")).toString();
            answer.reason = object.value(QStringLiteral("reason")).toString();
        }
    }
    return true;
}

} // namespace varnbackuprequest
