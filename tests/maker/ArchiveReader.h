#pragma once
// Independent readers of the archives we write: Debian's Python zipfile (names, methods, sizes and a
// checksum of every entry's data, CRCs verified on the way) and Info-ZIP's unzip.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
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

// Every entry in archive order; false with the reader's complaint when it cannot read the archive whole.
inline bool readArchive(const QString &path, QList<ArchiveEntry> &entries, QString &error)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(archiveReaderScript()), path});
    if (!python.waitForFinished(300000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        error = QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    entries.clear();
    const QJsonArray list = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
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
