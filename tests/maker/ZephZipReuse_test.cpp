// An archive made with an earlier archive of the same files copies the entries of unchanged files from
// it, and only those it can trust.

#include "../shared/EngineTestSupport.h"
#include "ArchiveReader.h"
#include "PlannedChanges.h"
#include "ZephZip.h"
#include "ZipEntryCheck.h"

#include <QDateTime>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

struct Release
{
    void operator()(IZephZipFile *zip) const { zip->Release(); }
};
using Zip = std::unique_ptr<IZephZipFile, Release>;

constexpr qint64 kTicksPerSecond = 10000000;
constexpr qint64 kUnixEpochInTicks = 11644473600LL * kTicksPerSecond;

// Sets the file's modification time to moment plus nanoseconds; the time the archive must record.
qint64 setModified(const QString &path, const QDateTime &moment, long nanoseconds = 0)
{
    const struct timespec times[2] = {{moment.toSecsSinceEpoch(), nanoseconds},
                                      {moment.toSecsSinceEpoch(), nanoseconds}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        return -1;
    return moment.toSecsSinceEpoch() * kTicksPerSecond + nanoseconds / 100 + kUnixEpochInTicks;
}

// Changes one byte in the middle of the entry's compressed data.
bool corruptEntry(const QString &archive, const QString &name)
{
    const RawEntry entry = readRawEntries(archive).value(name);
    QFile bytes(archive);
    if (entry.compressedSize < 100 || !bytes.open(QIODevice::ReadWrite))
        return false;
    const qint64 at = entry.dataOffset + entry.compressedSize / 2;
    char byte = 0;
    return bytes.seek(at) && bytes.getChar(&byte) && bytes.seek(at) &&
           bytes.putChar(static_cast<char>(byte ^ 0x20));
}

// The folder data below a fresh temporary folder, archived with or without an earlier archive.
class Reuse : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return root.path() + QStringLiteral("/data/") + name; }
    QString archive(const QString &name) const { return root.path() + QLatin1Char('/') + name; }

    void save(const QString &target, const QString &previous = QString(), const QDateTime &begun = {})
    {
        Zip zip(createZipFile(QString()));
        if (!previous.isEmpty())
            zip->reuseFrom(previous, begun);
        zip->addFolder(root.path() + QStringLiteral("/data"), root.path(), true, QString(), 0);
        zip->saveToFile(target);
    }

    // Every entry's data in the archive, checked by Python's zipfile and unzip against its CRC.
    QMap<QString, QString> contents(const QString &target)
    {
        QMap<QString, QString> found;
        QString error;
        EXPECT_TRUE(readChecksums(target, found, error)) << error.toStdString();
        QString output;
        EXPECT_TRUE(archiveToolAccepts(QStringLiteral("unzip"), {QStringLiteral("-tq"), target}, output))
            << output.toStdString();
        return found;
    }

    QTemporaryDir root;
    // The moment the first archive was begun; the files were last written well before it.
    const QDateTime begun = QDateTime::currentDateTime();
    const QDateTime settled = begun.addSecs(-3600);
};

TEST_F(Reuse, SoundEntriesOfUnchangedFilesAreCopiedAsTheyAreAndEveryOtherFileIsCompressedAfresh)
{
    const QMap<QString, QByteArray> first = {
        {QStringLiteral("text.txt"), logText(300 * 1024)},
        {QStringLiteral("noise.bin"), randomBytes(200 * 1024)}, // stored
        {QStringLiteral("sub/long.log"), logText(3 * 1024 * 1024 + 5)},
        {QStringLiteral("empty.dat"), QByteArray()},
        {QStringLiteral("same size.txt"), logText(50 * 1024)},
        {QStringLiteral("grown.txt"), logText(40 * 1024)},
        {QStringLiteral("removed.txt"), logText(1000)},
    };
    QMap<QString, qint64> ticks;
    long nanoseconds = 123456789;
    for (auto file = first.begin(); file != first.end(); ++file) {
        ASSERT_TRUE(writeBytes(path(file.key()), file.value()));
        ticks.insert(file.key(), setModified(path(file.key()), settled, nanoseconds));
        nanoseconds += 1000;
    }
    save(archive(QStringLiteral("first.bak")));
    // An unchanged file whose earlier entry went bad is compressed afresh, between copied entries.
    ASSERT_TRUE(corruptEntry(archive(QStringLiteral("first.bak")), QStringLiteral("data/sub/long.log")));

    // Same size, different bytes, a later time (still long before the first archive was begun).
    QByteArray changed = first.value(QStringLiteral("same size.txt"));
    changed[100] = '#';
    ASSERT_TRUE(writeBytes(path(QStringLiteral("same size.txt")), changed));
    ticks[QStringLiteral("same size.txt")] =
        setModified(path(QStringLiteral("same size.txt")), settled.addSecs(1));
    ASSERT_TRUE(writeBytes(path(QStringLiteral("grown.txt")), logText(41 * 1024)));
    ticks[QStringLiteral("grown.txt")] = setModified(path(QStringLiteral("grown.txt")), settled, 5);
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("removed.txt"))));
    ticks.remove(QStringLiteral("removed.txt"));
    ASSERT_TRUE(writeBytes(path(QStringLiteral("added.txt")), logText(2000)));
    ticks.insert(QStringLiteral("added.txt"), setModified(path(QStringLiteral("added.txt")), settled, 7));
    save(archive(QStringLiteral("second.bak")), archive(QStringLiteral("first.bak")), begun);

    QMap<QString, QString> expected;
    for (auto file = ticks.begin(); file != ticks.end(); ++file)
        expected.insert(QStringLiteral("data/") + file.key(), sha256Of(readBytes(path(file.key()))));
    EXPECT_EQ(contents(archive(QStringLiteral("second.bak"))), expected);

    const QMap<QString, RawEntry> before = readRawEntries(archive(QStringLiteral("first.bak")));
    const QMap<QString, RawEntry> after = readRawEntries(archive(QStringLiteral("second.bak")));
    EXPECT_NE(after.value(QStringLiteral("data/sub/long.log")).compressedSha256,
              before.value(QStringLiteral("data/sub/long.log")).compressedSha256);
    for (const char *unchanged : {"text.txt", "noise.bin", "empty.dat"}) {
        const QString name = QStringLiteral("data/") + QLatin1String(unchanged);
        ASSERT_TRUE(before.contains(name) && after.contains(name)) << unchanged;
        EXPECT_EQ(after[name].compressedSha256, before[name].compressedSha256) << unchanged;
    }
    // Both headers of every entry carry the file's time to 100 ns.
    for (auto file = ticks.begin(); file != ticks.end(); ++file) {
        const RawEntry entry = after.value(QStringLiteral("data/") + file.key());
        EXPECT_EQ(entry.centralTicks, file.value()) << file.key().toStdString();
        EXPECT_EQ(entry.localTicks, file.value()) << file.key().toStdString();
    }
    // unzip restores each file's time to the second; the header alone would give even seconds only.
    const QString extracted = root.path() + QStringLiteral("/extracted");
    QString output;
    ASSERT_TRUE(archiveToolAccepts(
        QStringLiteral("unzip"),
        {QStringLiteral("-q"), archive(QStringLiteral("second.bak")), QStringLiteral("-d"), extracted},
        output))
        << output.toStdString();
    for (const char *name : {"text.txt", "same size.txt"}) {
        EXPECT_EQ(QFileInfo(extracted + QStringLiteral("/data/") + QLatin1String(name))
                      .lastModified()
                      .toSecsSinceEpoch(),
                  QFileInfo(path(QLatin1String(name))).lastModified().toSecsSinceEpoch())
            << name;
    }
}

// An archive written again because a file went still copies the sound earlier entries and compresses the
// file whose earlier entry went bad.
TEST_F(Reuse, AFileGoneWhileTheArchiveIsWrittenLeavesTheReuseAsItWas)
{
    const QMap<QString, QByteArray> files = {{QStringLiteral("a.txt"), logText(100 * 1024)},
                                             {QStringLiteral("b.log"), logText(3 * 1024 * 1024 + 5)},
                                             {QStringLiteral("c.bin"), randomBytes(50 * 1024)}};
    for (auto file = files.begin(); file != files.end(); ++file) {
        ASSERT_TRUE(writeBytes(path(file.key()), file.value()));
        ASSERT_GT(setModified(path(file.key()), settled), 0);
    }
    save(archive(QStringLiteral("first.bak")));
    ASSERT_TRUE(corruptEntry(archive(QStringLiteral("first.bak")), QStringLiteral("data/b.log")));
    // New since the first archive, so read from the disk: and gone by then.
    ASSERT_TRUE(writeBytes(path(QStringLiteral("new.tmp")), logText(1000)));

    PlannedHook hook;
    toRemoveWhenPlanned = QStringList{path(QStringLiteral("new.tmp"))};
    save(archive(QStringLiteral("second.bak")), archive(QStringLiteral("first.bak")), begun);

    QMap<QString, QString> expected;
    for (auto file = files.begin(); file != files.end(); ++file)
        expected.insert(QStringLiteral("data/") + file.key(), sha256Of(file.value()));
    EXPECT_EQ(contents(archive(QStringLiteral("second.bak"))), expected);
    const QMap<QString, RawEntry> before = readRawEntries(archive(QStringLiteral("first.bak")));
    const QMap<QString, RawEntry> after = readRawEntries(archive(QStringLiteral("second.bak")));
    for (const char *copied : {"data/a.txt", "data/c.bin"})
        EXPECT_EQ(after[QLatin1String(copied)].compressedSha256,
                  before[QLatin1String(copied)].compressedSha256)
            << copied;
}

// A file rewritten with the same size whose time is set back to the recorded one cannot be told from an
// unchanged file: the earlier entry stands in for it exactly when the rules allow reuse.
TEST_F(Reuse, AnEarlierEntryStandsInOnlyWhenItCanBeTrusted)
{
    struct Case
    {
        const char *what;
        bool noise;             // stored rather than deflated in the archive
        int secondsBeforeBegun; // when the file was last modified, relative to the first archive's begin
        bool corrupt;           // one byte of the entry's data is changed in the first archive
        bool earlierKept;       // the second archive holds the first one's data
    };
    const Case cases[] = {
        {"settled long before", false, 3600, false, true},
        {"settled stored entry", true, 3600, false, true},
        {"modified within the clock grain before", false, 2, false, false},
        {"modified after the earlier archive began", false, -1, false, false},
        {"deflated entry corrupted", false, 3600, true, false},
        {"stored entry corrupted", true, 3600, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString file = folder.path() + QStringLiteral("/data/file");
        const QByteArray earlier = c.noise ? randomBytes(100 * 1024) : logText(100 * 1024);
        ASSERT_TRUE(writeBytes(file, earlier));
        const QDateTime modified = begun.addSecs(-c.secondsBeforeBegun);
        setModified(file, modified);
        Zip zip(createZipFile(QString()));
        zip->addFile(QStringLiteral("file"), file);
        const QString first = folder.path() + QStringLiteral("/first.bak");
        zip->saveToFile(first);

        QByteArray now = earlier;
        if (c.corrupt) {
            ASSERT_TRUE(corruptEntry(first, QStringLiteral("file")));
        } else {
            now[5000] = static_cast<char>(now[5000] ^ 0x01);
            ASSERT_TRUE(writeBytes(file, now));
            setModified(file, modified);
        }

        Zip again(createZipFile(QString()));
        again->reuseFrom(first, begun);
        again->addFile(QStringLiteral("file"), file);
        const QString second = folder.path() + QStringLiteral("/second.bak");
        again->saveToFile(second);

        const QByteArray expected = c.earlierKept ? earlier : now;
        EXPECT_EQ(contents(second), (QMap<QString, QString>{{QStringLiteral("file"), sha256Of(expected)}}));
        if (c.corrupt) {
            EXPECT_NE(readRawEntries(second).value(QStringLiteral("file")).compressedSha256,
                      readRawEntries(first).value(QStringLiteral("file")).compressedSha256);
        }
    }
}

int attempts = 0;

// Earlier entries are checked while they are copied. Every damaged one is found in the attempt that meets
// the first, so that the archive is written at most twice; the entries copied are listed with the hash
// of their bytes, for the read-back.
TEST_F(Reuse, DamagedEntriesAreAllFoundInOneAttemptAndTheCopiedOnesAreListed)
{
    const QMap<QString, QByteArray> files = {{QStringLiteral("a.txt"), logText(300 * 1024)},
                                             {QStringLiteral("b.log"), logText(3 * 1024 * 1024 + 5)},
                                             {QStringLiteral("c.bin"), randomBytes(200 * 1024)},
                                             {QStringLiteral("d.txt"), logText(50 * 1024)}};
    for (auto file = files.begin(); file != files.end(); ++file) {
        ASSERT_TRUE(writeBytes(path(file.key()), file.value()));
        ASSERT_GT(setModified(path(file.key()), settled), 0);
    }
    save(archive(QStringLiteral("first.bak")));
    ASSERT_TRUE(corruptEntry(archive(QStringLiteral("first.bak")), QStringLiteral("data/b.log")));
    ASSERT_TRUE(corruptEntry(archive(QStringLiteral("first.bak")), QStringLiteral("data/d.txt")));

    attempts = 0;
    setZephZipPlannedHook([](const QString &) { ++attempts; });
    Zip zip(createZipFile(QString()));
    zip->reuseFrom(archive(QStringLiteral("first.bak")), begun);
    zip->addFolder(root.path() + QStringLiteral("/data"), root.path(), true, QString(), 0);
    zip->saveToFile(archive(QStringLiteral("second.bak")));
    setZephZipPlannedHook(nullptr);

    EXPECT_EQ(attempts, 2);
    QMap<QString, QString> expected;
    for (auto file = files.begin(); file != files.end(); ++file)
        expected.insert(QStringLiteral("data/") + file.key(), sha256Of(file.value()));
    EXPECT_EQ(contents(archive(QStringLiteral("second.bak"))), expected);

    const QMap<QString, RawEntry> written = readRawEntries(archive(QStringLiteral("second.bak")));
    const QByteArray bytes = readBytes(archive(QStringLiteral("second.bak")));
    QStringList listed;
    for (const auto &[name, copied] : zip->copiedEntries()) {
        listed << QString::fromStdString(name);
        const RawEntry entry = written.value(QString::fromStdString(name));
        EXPECT_EQ(copied.compressedSize, static_cast<std::uint64_t>(entry.compressedSize)) << name;
        EXPECT_EQ(copied.size, static_cast<std::uint64_t>(files.value(entry.name.mid(5)).size())) << name;
        EXPECT_EQ(copied.rawHash, ZipEntryCheck::hashOf(bytes.constData() + entry.dataOffset,
                                                        static_cast<std::size_t>(entry.compressedSize)))
            << name;
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("data/a.txt"), QStringLiteral("data/c.bin")}));
}

// Files added under one name get numbered names in the order they are added, so a name may stand for
// another file in the next archive: with the same size and time the other file's data must not be taken.
TEST_F(Reuse, RepeatedNamesAreNeverTakenFromTheEarlierArchive)
{
    const QByteArray one = logText(30000);
    QByteArray two = one;
    two[0] = '#';
    ASSERT_TRUE(writeBytes(path(QStringLiteral("one/a.Varn")), one));
    ASSERT_TRUE(writeBytes(path(QStringLiteral("two/a.Varn")), two));
    setModified(path(QStringLiteral("one/a.Varn")), settled);
    setModified(path(QStringLiteral("two/a.Varn")), settled);
    auto saveInOrder = [&](const QStringList &order, const QString &target, const QString &previous) {
        Zip zip(createZipFile(QString()));
        if (!previous.isEmpty())
            zip->reuseFrom(previous, begun);
        for (const QString &folder : order)
            zip->addFile(QStringLiteral("projects\\a.Varn"), path(folder + QStringLiteral("/a.Varn")));
        zip->saveToFile(target);
    };
    saveInOrder({QStringLiteral("one"), QStringLiteral("two")}, archive(QStringLiteral("first.bak")),
                QString());
    saveInOrder({QStringLiteral("two"), QStringLiteral("one")}, archive(QStringLiteral("second.bak")),
                archive(QStringLiteral("first.bak")));
    EXPECT_EQ(contents(archive(QStringLiteral("second.bak"))),
              (QMap<QString, QString>{{QStringLiteral("projects/a.Varn"), sha256Of(two)},
                                      {QStringLiteral("projects/a_2.Varn"), sha256Of(one)}}));
}

TEST_F(Reuse, WithoutAReadableEarlierArchiveEveryFileIsCompressed)
{
    ASSERT_TRUE(writeBytes(path(QStringLiteral("a.txt")), logText(20000)));
    setModified(path(QStringLiteral("a.txt")), settled);
    ASSERT_TRUE(writeBytes(archive(QStringLiteral("not a zip.bak")), randomBytes(5000)));
    ASSERT_TRUE(writeBytes(archive(QStringLiteral("empty.bak")), QByteArray()));
    const QMap<QString, QString> expected = {
        {QStringLiteral("data/a.txt"), sha256Of(readBytes(path(QStringLiteral("a.txt"))))}};
    for (const char *earlier : {"missing.bak", "not a zip.bak", "empty.bak"}) {
        SCOPED_TRACE(earlier);
        save(archive(QStringLiteral("out.bak")), archive(QLatin1String(earlier)), begun);
        EXPECT_EQ(contents(archive(QStringLiteral("out.bak"))), expected);
    }
}

} // namespace
