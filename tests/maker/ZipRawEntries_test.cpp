// The entries' bytes read at their offsets are exactly the compressed bytes that Python's zipfile, an
// independent reader, finds for each entry; an archive whose directory cannot be taken as it stands is
// refused, so that its readers fall back to libzip.

#include "../shared/EngineTestSupport.h"
#include "ZipRawEntries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes an archive with Python's zipfile as `make` says, then prints each entry's name, compressed
// size, and where its compressed bytes start, as JSON (in the central directory's order).
const char *const kWriter = R"PY(
import json, os, struct, sys, zipfile
path, kind = sys.argv[1], sys.argv[2]
def plain(z):
    z.writestr(zipfile.ZipInfo("stored.bin"), os.urandom(3000))
    z.writestr("deflated.txt", b"backup " * 5000, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("empty.txt", b"")
    z.writestr("extra.bin", os.urandom(100), compress_type=zipfile.ZIP_DEFLATED)
    z.comment = b"a comment at the end of the archive"
def central_zip64(path):
    # One stored entry after 1000 bytes of padding, its sizes and offset in the central directory's
    # Zip64 field only, as a writer records them past 4 GiB.
    data = b"kept only in the Zip64 field " * 10
    name = b"central.bin"
    crc = zipfile.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0)
    offset = 1000
    extra = struct.pack("<HHQQQ", 1, 24, len(data), len(data), offset)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, 45, 0, 0, 0, 0, crc, 0xffffffff,
                          0xffffffff, len(name), len(extra), 0, 0, 0, 0, 0xffffffff) + name + extra
    body = b"\0" * offset + local + name + data
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, 1, 1, len(central), len(body))
    locator = struct.pack("<IIQI", 0x07064b50, 0, len(body) + len(central), 1)
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), 0xffffffff, 0)
    open(path, "wb").write(body + central + end64 + locator + end)
if kind == "central-zip64":
    central_zip64(path)
else:
  with zipfile.ZipFile(path, "w") as z:
    if kind == "many":
        for i in range(65536 + 10):
            z.writestr("many/%d.txt" % i, b"x")
    elif kind == "forced-zip64":
        with z.open("big.txt", "w", force_zip64=True) as f:
            f.write(b"zip64 local field " * 100)
        plain(z)
    else:
        plain(z)
if kind == "prefixed":
    data = open(path, "rb").read()
    open(path, "wb").write(b"#!/bin/sh\nexit 0\n" + data)
if kind == "cut":
    data = open(path, "rb").read()
    open(path, "wb").write(data[:-10])
if kind in ("prefixed", "cut"):
    print("[]"); sys.exit()
out = []
with open(path, "rb") as f, zipfile.ZipFile(path) as z:
    for info in z.infolist():
        f.seek(info.header_offset + 26)
        name_length, extra_length = struct.unpack("<HH", f.read(4))
        out.append({"name": info.filename, "size": info.compress_size,
                    "start": info.header_offset + 30 + name_length + extra_length})
print(json.dumps(out))
)PY";

struct Written
{
    QString path;
    QJsonArray entries;
};

Written writeArchive(const QTemporaryDir &root, const QString &kind)
{
    Written written{root.path() + QStringLiteral("/%1.zip").arg(kind), {}};
    int exitCode = -1;
    const QString printed =
        runProgram(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromUtf8(kWriter), written.path, kind}, &exitCode);
    EXPECT_EQ(exitCode, 0) << printed.toStdString();
    written.entries = QJsonDocument::fromJson(printed.toUtf8()).array();
    return written;
}

QByteArray bytesAt(const QString &path, qint64 start, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
        return QByteArray();
    return file.read(size);
}

TEST(ZipRawEntries, ReadsEachEntrysCompressedBytesWherePythonFindsThem)
{
    // plain: stored, deflated and empty entries and an archive comment; many: more entries than the
    // end record can count, so the Zip64 end record holds the count; forced-zip64: an entry whose local
    // header carries a Zip64 field that the central directory does not; central-zip64: sizes and
    // offset in the central directory's Zip64 field, and the directory's place in the Zip64 end record.
    for (const char *kind : {"plain", "many", "forced-zip64", "central-zip64"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir root;
        const Written archive = writeArchive(root, QString::fromLatin1(kind));
        ASSERT_FALSE(archive.entries.isEmpty());
        const ZipRawEntries raw(archive.path);
        ASSERT_TRUE(raw.isUsable(static_cast<std::uint64_t>(archive.entries.size())));
        for (int i = 0; i < archive.entries.size(); i += std::max(1, archive.entries.size() / 50)) {
            const QJsonObject entry = archive.entries[i].toObject();
            const auto size = static_cast<std::uint64_t>(entry[QStringLiteral("size")].toDouble());
            const auto expectedStart = static_cast<std::uint64_t>(entry[QStringLiteral("start")].toDouble());
            std::uint64_t start = 0;
            ASSERT_TRUE(raw.locate(static_cast<std::uint64_t>(i), size, start))
                << entry[QStringLiteral("name")].toString().toStdString();
            EXPECT_EQ(start, expectedStart);
            QByteArray bytes(static_cast<int>(size), '\0');
            QString problem;
            EXPECT_EQ(raw.read(start, bytes.data(), bytes.size(), problem), static_cast<std::int64_t>(size));
            EXPECT_EQ(bytes,
                      bytesAt(archive.path, static_cast<qint64>(expectedStart), static_cast<qint64>(size)));
            // A compressed size other than the directory's names another entry than the caller means.
            EXPECT_FALSE(raw.locate(static_cast<std::uint64_t>(i), size + 1, start));
        }
        std::uint64_t beyond = 0;
        EXPECT_FALSE(raw.locate(static_cast<std::uint64_t>(archive.entries.size()), 0, beyond));
    }
}

TEST(ZipRawEntries, RefusesWhatItCannotTakeAsItStands)
{
    struct Case
    {
        const char *kind;
        int expectedCount; // the number of entries libzip found
    };
    // prefixed: bytes before the archive shift every offset its directory records; cut: the end record
    // is gone; plain with a count that differs from libzip's: the two do not list the same entries.
    for (const Case &c : {Case{"prefixed", 4}, Case{"cut", 4}, Case{"plain", 5}}) {
        SCOPED_TRACE(c.kind);
        QTemporaryDir root;
        const Written archive = writeArchive(root, QString::fromLatin1(c.kind));
        const ZipRawEntries raw(archive.path);
        EXPECT_FALSE(raw.isUsable(static_cast<std::uint64_t>(c.expectedCount)));
    }
    const ZipRawEntries missing(QStringLiteral("/nonexistent/archive.zip"));
    EXPECT_FALSE(missing.isUsable(0));
}

} // namespace
