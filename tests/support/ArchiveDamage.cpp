/*
 * Damages zip archives by running short inline scripts in the system Python, while plain files and
 * database bytes are handled in Qt alone. The archive helpers pass paths and names as script
 * arguments and replacement content through standard input, so nothing has to be quoted into the
 * script text. Success is read from the exit code, and an uncaught Python exception makes that
 * nonzero.
 */
#include "ArchiveDamage.h"

#include <QFile>
#include <QProcess>

namespace {

bool runPython(const QString &script, const QStringList &arguments, QByteArray input = QByteArray(),
               QByteArray *output = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    // Gives false if the interpreter can't be started, and output is then left untouched.
    if (!python.waitForStarted(10000))
        return false;
    python.write(input);
    // Ends the script's standard input; without this, the read() in replaceEntry's script would
    // keep waiting for more.
    python.closeWriteChannel();
    python.waitForFinished(60000);
    if (output)
        *output = python.readAllStandardOutput();
    return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

} // namespace

bool flipByteInEntry(const QString &archive, const QString &entry, int mask)
{
    // The name and extra lengths are read from the entry's own local header, because its extra
    // field may differ in length from the one in the central directory. With the header at 100, a
    // 5-byte name, no extra field and 40 stored bytes, the changed byte is at 100 + 30 + 5 + 0 +
    // 20 = 155. A name not in the archive makes getinfo raise, so the result is false.
    return runPython(QStringLiteral(R"(
import struct, sys, zipfile
path, name, mask = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(path) as z:
    info = z.getinfo(name)
with open(path, 'r+b') as f:
    f.seek(info.header_offset + 26)
    n, e = struct.unpack('<HH', f.read(4))
    at = info.header_offset + 30 + n + e + info.compress_size // 2
    f.seek(at)
    b = f.read(1)[0]
    f.seek(at)
    f.write(bytes([b ^ mask]))
)"),
                     {archive, entry, QString::number(mask)});
}

bool truncateFile(const QString &path, double share)
{
    QFile file(path);
    // The cast drops the fraction: a share of 0.5 leaves 500 of 1001 bytes.
    return file.resize(static_cast<qint64>(file.size() * share));
}

bool replaceEntry(const QString &archive, const QString &entry, const QByteArray &content)
{
    // The new archive is complete and closed before os.replace puts it over the old one, so a
    // failure midway leaves the original as it was. A name that matches no entry still gives true,
    // with all contents kept.
    return runPython(QStringLiteral(R"(
import os, sys, zipfile
path, name = sys.argv[1], sys.argv[2]
data = sys.stdin.buffer.read()
with zipfile.ZipFile(path) as src, zipfile.ZipFile(path + '.new', 'w', zipfile.ZIP_DEFLATED) as dst:
    for info in src.infolist():
        dst.writestr(info, data if info.filename == name else src.read(info))
os.replace(path + '.new', path)
)"),
                     {archive, entry}, content);
}

QByteArray damagedDatabase(const QByteArray &database)
{
    QByteArray damaged = database;
    // The page size is stored big-endian at offset 16, so the input must hold at least 18 bytes.
    // Bytes 0x10 0x00 give 4096, and bytes 4096 to 4159 are then overwritten. A database of one
    // page comes back unchanged.
    const int pageSize =
        (static_cast<unsigned char>(database.at(16)) << 8) | static_cast<unsigned char>(database.at(17));
    for (int i = pageSize; i < qMin(damaged.size(), pageSize + 64); ++i)
        damaged[i] = static_cast<char>(0xa5);
    return damaged;
}

bool makeHostileArchive(const QString &archive, const QString &absoluteName, const QString &linkTarget)
{
    // The high 16 bits of external_attr carry the Unix mode, here a symbolic link, and the entry's
    // content is the link's target. The link is written before the file below it, so a reader that
    // unpacks in order meets the link first.
    return runPython(QStringLiteral(R"(
import sys, zipfile
path, absolute, target = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(path, 'w') as z:
    z.writestr(zipfile.ZipInfo('../escaped.txt'), b'escaped')
    z.writestr(zipfile.ZipInfo(absolute), b'absolute')
    link = zipfile.ZipInfo('ocr/link')
    link.create_system = 3
    link.external_attr = (0o120777 << 16)
    z.writestr(link, target)
    z.writestr(zipfile.ZipInfo('ocr/link/through.txt'), b'through')
    z.writestr(zipfile.ZipInfo('ocr/ok.txt'), b'ok')
)"),
                     {archive, absoluteName, linkTarget});
}

QString pythonZipNames(const QString &archive)
{
    QByteArray output;
    runPython(QStringLiteral(
                  "import sys, zipfile\nprint('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"),
              {archive}, QByteArray(), &output);
    return QString::fromUtf8(output).trimmed();
}
