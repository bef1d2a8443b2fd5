#include "VarnArchiveComment.h"

#include <QFile>

#include <algorithm>

namespace {

// The end of central directory record: signature, four 16-bit counts, the directory's size and offset
// (32 bits each), the comment's length (16 bits), then the comment.
constexpr qint64 kRecordSize = 22;
constexpr qint64 kLongestComment = 0xffff;
const QByteArray kSignature = QByteArrayLiteral("PK\x05\x06");

int lengthAt(const QByteArray &tail, int at)
{
    return static_cast<unsigned char>(tail.at(at)) | static_cast<unsigned char>(tail.at(at + 1)) << 8;
}

} // namespace

namespace varnarchivecomment {

QString read(const QString &archivePath)
{
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly) || archive.size() < kRecordSize)
        return {};
    const qint64 tailSize = std::min(archive.size(), kRecordSize + kLongestComment);
    if (!archive.seek(archive.size() - tailSize))
        return {};
    const QByteArray tail = archive.read(tailSize);
    if (tail.size() != tailSize)
        return {};
    // The record whose comment ends exactly at the end of the file: a signature met inside a comment
    // does not match its own length.
    for (int at = tail.lastIndexOf(kSignature, static_cast<int>(tailSize - kRecordSize)); at >= 0;
         at = at > 0 ? tail.lastIndexOf(kSignature, at - 1) : -1) {
        const int length = lengthAt(tail, at + kRecordSize - 2);
        if (at + kRecordSize + length == tailSize)
            return QString::fromUtf8(tail.constData() + at + kRecordSize, length);
    }
    return {};
}

} // namespace varnarchivecomment
