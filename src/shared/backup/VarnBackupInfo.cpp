#include "VarnBackupInfo.h"

#include "NativeFlush.h"
#include "VarnConstants.h"
#include "VarnNativePath.h"
#include "VarnServerSettingLog.h"
#include "VarnSuccessRecord.h"
#include "VarnUtils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

QString VarnBackupInfo::backupTime() const
{
    QMutexLocker lock(&fieldLock);
    return backupTimeValue;
}

void VarnBackupInfo::setBackupTime(const QString &value)
{
    QMutexLocker lock(&fieldLock);
    backupTimeValue = value;
}

QString VarnBackupInfo::backupPath() const
{
    QMutexLocker lock(&fieldLock);
    return backupPathValue;
}

void VarnBackupInfo::setBackupPath(const QString &value)
{
    QMutexLocker lock(&fieldLock);
    backupPathValue = value;
}

VarnBackupPlanInForce VarnBackupInfo::plan() const
{
    QMutexLocker locker(&fieldLock);
    return {backupTimeValue, backupPathValue, backupDaysValue};
}

void VarnBackupInfo::setPlan(const VarnBackupPlanInForce &value)
{
    QMutexLocker locker(&fieldLock);
    backupTimeValue = value.backupTime;
    backupPathValue = value.backupPath;
    backupDaysValue = value.backupDays;
}

int VarnBackupInfo::backupDays() const
{
    QMutexLocker lock(&fieldLock);
    return backupDaysValue;
}

void VarnBackupInfo::setBackupDays(int value)
{
    QMutexLocker lock(&fieldLock);
    backupDaysValue = value;
}

QString VarnBackupInfo::backupInfoFilePath()
{
    return VarnUtils::getServerPath() + varnconst::kBackupInfoFile;
}

QString VarnBackupInfo::readLastBackupTime() const
{
    QFile file(backupInfoFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Blocks from the end backwards until the line end before the last line is in hand; each block twice
    // the one before, so that even a record without line ends is read in linear time.
    qint64 block = 4096;
    const qint64 size = file.size();
    QByteArray tail;
    qint64 start = size;
    int lineStart = -1;
    while (start > 0) {
        const qint64 from = qMax<qint64>(0, start - block);
        block *= 2;
        if (!file.seek(from))
            return QString();
        const QByteArray piece = file.read(start - from);
        if (piece.size() != start - from)
            return QString();
        tail.prepend(piece);
        start = from;
        // The last line's own line end does not count as the one before it.
        const int searchFrom = tail.endsWith('\n') ? tail.size() - 2 : tail.size() - 1;
        if (searchFrom >= 0) {
            lineStart = tail.lastIndexOf('\n', searchFrom);
            if (lineStart >= 0)
                break;
        }
    }
    QByteArray lastLine = tail.mid(lineStart + 1);
    if (lastLine.endsWith("\r\n"))
        lastLine.replace(lastLine.size() - 2, 2, "\n"); // read as text: CR LF is one line end
    if (lastLine.isEmpty())
        return QString();
    return QString::fromLocal8Bit(lastLine.constData());
}

namespace {

// True when the file holds bytes and the last of them is no line end.
bool endsInsideALine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    char last = '\n';
    return file.seek(file.size() - 1) && file.getChar(&last) && last != '\n';
}

void reportUnwritten(const QString &path, const QString &reason)
{
    const QString text = QStringLiteral("The backup record %1 cannot be written: %2").arg(path, reason);
    VARN_LOG_ERROR(text);
    qWarning().noquote() << text;
}

} // namespace

bool VarnBackupInfo::appendBackupTime(const QString &text)
{
    const QString path = backupInfoFilePath();
    const QDateTime moment = QDateTime::fromString(text.trimmed(), varnconst::kDateTimeFormat);
    if (moment.isValid()) {
        QMutexLocker lock(&fieldLock);
        lastSuccessInMemory = moment;
        lastSuccessRecord = path;
    }
    QByteArray line = text.toLocal8Bit() + '\n';
    if (endsInsideALine(path))
        line.prepend('\n');
    const bool created = !QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        reportUnwritten(path, file.errorString());
        return false;
    }
    const bool written = file.write(line) == line.size() && file.flush();
    if (!written)
        reportUnwritten(path, file.errorString());
    file.close();
    return written && flushRecord(path, created);
}

bool VarnBackupInfo::flushRecord(const QString &path, bool created)
{
    // The line is on the device before anything acts on it (retention), and so is a new record's name.
    platform::NativeError error;
    if (platform::flushFile(native(path), error) &&
        (!created || platform::flushFolder(native(QFileInfo(path).absolutePath()), error)))
        return true;
    reportUnwritten(path, QString::fromStdString(error.text));
    return false;
}

QDateTime VarnBackupInfo::lastSuccess() const
{
    return laterThanRemembered(
        QDateTime::fromString(readLastBackupTime().trimmed(), varnconst::kDateTimeFormat));
}

QDateTime VarnBackupInfo::newestSuccess() const
{
    return laterThanRemembered(VarnSuccessRecord::read(backupInfoFilePath()).newest);
}

QDateTime VarnBackupInfo::laterThanRemembered(const QDateTime &recorded) const
{
    QMutexLocker lock(&fieldLock);
    // A success remembered for another server data folder says nothing about this one.
    if (!lastSuccessInMemory.isValid() || lastSuccessRecord != backupInfoFilePath())
        return recorded;
    if (!recorded.isValid())
        return lastSuccessInMemory;
    return qMax(recorded, lastSuccessInMemory);
}
