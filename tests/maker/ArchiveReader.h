#pragma once
// Independent readers of the archives we write: Debian's Python zipfile (names, methods, sizes and a
// checksum of every entry's data, CRCs verified on the way) and Info-ZIP's unzip.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ArchiveEntry
{
    QString name;
    int method = -1; // 0 stored, 8 deflated
    qint64 size = 0;
    QString sha256;
    bool utf8Flag = false;
};

inline const char *archiveReaderScript()
{
    return R"(
import sys, zipfile, hashlib, json
with zipfile.ZipFile(sys.argv[1]) as z:
    out = []
    for i in z.infolist():
        h = hashlib.sha256()
        with z.open(i) as f:
            for block in iter(lambda: f.read(1 << 20), b''):
                h.update(block)
        out.append({"name": i.filename, "method": i.compress_type, "size": i.file_size,
                    "sha256": h.hexdigest(), "utf8": bool(i.flag_bits & 0x800)})
    print(json.dumps(out))
)";
}

// The JSON list that a reader script prints for the archive; false with Python's complaint when it fails.
inline bool runArchiveScript(const char *script, const QString &path, QJsonArray &list, QString &error)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    if (!python.waitForFinished(300000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        error = QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    list = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    return true;
}

// Every entry in archive order; false with the reader's complaint when it cannot read the archive whole.
inline bool readArchive(const QString &path, QList<ArchiveEntry> &entries, QString &error)
{
    QJsonArray list;
    if (!runArchiveScript(archiveReaderScript(), path, list, error))
        return false;
    entries.clear();
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        ArchiveEntry entry;
        entry.name = object.value(QStringLiteral("name")).toString();
        entry.method = object.value(QStringLiteral("method")).toInt();
        entry.size = static_cast<qint64>(object.value(QStringLiteral("size")).toDouble());
        entry.sha256 = object.value(QStringLiteral("sha256")).toString();
        entry.utf8Flag = object.value(QStringLiteral("utf8")).toBool();
        entries << entry;
    }
    return true;
}

inline QStringList archiveNames(const QString &path)
{
    QList<ArchiveEntry> entries;
    QString error;
    QStringList names;
    if (!readArchive(path, entries, error))
        return {QStringLiteral("<unreadable: ") + error + QStringLiteral(">")};
    for (const ArchiveEntry &entry : entries)
        names << entry.name;
    names.sort();
    return names;
}

// Each entry's name with the checksum of its data; false with the reader's complaint.
inline bool readChecksums(const QString &path, QMap<QString, QString> &checksums, QString &error)
{
    QList<ArchiveEntry> entries;
    if (!readArchive(path, entries, error))
        return false;
    checksums.clear();
    for (const ArchiveEntry &entry : entries)
        checksums.insert(entry.name, entry.sha256);
    return true;
}

// Runs a checking tool (for example "unzip -t" or "7z t") on the archive; true when it finds no fault.
inline bool archiveToolAccepts(const QString &program, const QStringList &arguments, QString &output)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    const bool finished = tool.waitForFinished(300000);
    output = QString::fromUtf8(tool.readAll());
    return finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// How an entry is stored: its compressed bytes (by checksum and place in the file) and the modification
// time of its NTFS extra field, in the central directory and in the local header (100 ns ticks, -1 when
// absent). Read by Python's zipfile and a plain walk of the local headers.
struct RawEntry
{
    QString name;
    QString compressedSha256;
    qint64 dataOffset = 0;
    qint64 compressedSize = 0;
    qint64 centralTicks = -1;
    qint64 localTicks = -1;
};

inline const char *rawEntryScript()
{
    return R"(
import sys, zipfile, hashlib, json, struct
def ntfs_mtime(extra):
    i = 0
    while i + 4 <= len(extra):
        tag, size = struct.unpack_from('<HH', extra, i)
        body = extra[i + 4:i + 4 + size]
        i += 4 + size
        if tag != 0x000a:
            continue
        j = 4
        while j + 4 <= len(body):
            t, s = struct.unpack_from('<HH', body, j)
            j += 4
            if t == 1 and s >= 8:
                return str(struct.unpack_from('<Q', body, j)[0])
            j += s
    return "-1"
out = []
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], 'rb') as f:
    for i in z.infolist():
        f.seek(i.header_offset)
        header = f.read(30)
        name_length, extra_length = struct.unpack_from('<HH', header, 26)
        f.read(name_length)
        local = f.read(extra_length)
        offset = f.tell()
        raw = f.read(i.compress_size)
        out.append({"name": i.filename, "raw": hashlib.sha256(raw).hexdigest(), "offset": offset,
                    "csize": i.compress_size, "central": ntfs_mtime(i.extra), "local": ntfs_mtime(local)})
print(json.dumps(out))
)";
}

// Every entry by name; empty when the archive cannot be read.
inline QMap<QString, RawEntry> readRawEntries(const QString &path)
{
    QMap<QString, RawEntry> entries;
    QJsonArray list;
    QString error;
    if (!runArchiveScript(rawEntryScript(), path, list, error))
        return entries;
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        RawEntry entry;
        entry.name = object.value(QStringLiteral("name")).toString();
        entry.compressedSha256 = object.value(QStringLiteral("raw")).toString();
        entry.dataOffset = static_cast<qint64>(object.value(QStringLiteral("offset")).toDouble());
        entry.compressedSize = static_cast<qint64>(object.value(QStringLiteral("csize")).toDouble());
        entry.centralTicks = object.value(QStringLiteral("central")).toString().toLongLong();
        entry.localTicks = object.value(QStringLiteral("local")).toString().toLongLong();
        entries.insert(entry.name, entry);
    }
    return entries;
}
