/*
 * Saves archives through IZephZipFile and reads them back with separate readers and tools,
 * comparing names, order, compression methods, sizes and SHA-256 sums with the source files. The
 * usual path is to write sources below a QTemporaryDir, queue them with addFolder or addFile, call
 * saveToFile, and then open the finished archive. FileCase ties a kind of content to the method
 * the archive must use, and contentOf makes the bytes. Tests that change files during a save fill
 * the global lists of PlannedChanges.h, so their PlannedHook has to be alive before saveToFile is
 * called and until it returns. Failures arrive as ZephZipError, which saveFailure turns into text
 * for the tests that check the wording.
 */
#include "../shared/EngineTestSupport.h"
#include "ArchiveReader.h"
#include "PlannedChanges.h"
#include "ZephZip.h"

#include <QMap>
#include <QTemporaryDir>

#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets unique_ptr give the object back through its own Release() instead of delete. unique_ptr
// calls its deleter only for a non-null pointer, so no check is needed here.
struct Release
{
    void operator()(IZephZipFile *zip) const { zip->Release(); }
};
using Zip = std::unique_ptr<IZephZipFile, Release>;

Zip newZip()
{
    return Zip(createZipFile(QString()));
}

// Kinds of data chosen for how they compress: log text shrinks, random bytes do not, and the
// combined kinds put both into one file so that position matters as well as content.
enum Content
{
    Text,
    Noise,
    Mixed,         // noise, text, noise: one deflate stream of stored and compressed stretches
    NoiseThenText, // noise past the part that decides whether a file is stored, then text
    Empty
};

struct FileCase
{
    const char *path; // below the test folder
    Content content;
    // Length of the whole content. Mixed needs at least 2 MiB and NoiseThenText at least 8 MiB +
    // 1, because their noise has a fixed length and the text gets what is left.
    qint64 size;
    int method; // what the archive must use: 0 stored, 8 deflated
};

QByteArray contentOf(const FileCase &file)
{
    switch (file.content) {
    case Text:
        return logText(file.size);
    case Noise:
        return randomBytes(file.size);
    case Mixed: {
        // Noise at each end. A size of 4 MiB + 7 gives 1 MiB of noise, 2 MiB + 7 bytes of text and
        // 1 MiB of noise again.
        constexpr qint64 noise = 1024 * 1024;
        return randomBytes(noise) + logText(file.size - 2 * noise) + randomBytes(noise);
    }
    case NoiseThenText: {
        // With a size of 11 MiB + 3 this leaves 3 MiB + 2 bytes of text, which would shrink well
        // but comes too late to change how the file is kept.
        constexpr qint64 noise = 8 * 1024 * 1024 + 1;
        return randomBytes(noise) + logText(file.size - noise);
    }
    // Leaves the switch for the final return, so an empty file is simply an empty byte array
    // whatever its size field says.
    case Empty:
        break;
    }
    return QByteArray();
}

TEST(ZephZip, StoresEveryFileOfAFolderUnderItsRelativeNameReadableByOtherTools)
{
    // Sizes such as 3 MiB + 12345 are not round, so cutting into round pieces leaves a short last
    // one. The last row has a name outside ASCII, for the check of the UTF-8 flag below.
    const FileCase files[] = {
        {"data/log.txt", Text, 200 * 1024, 8},
        {"data/noise.bin", Noise, 100 * 1024, 0},
        {"data/empty.dat", Empty, 0, 0},
        {"data/.hidden", Text, 10, 0}, // too small to shrink
        {"data/big/table.csv", Text, 3 * 1024 * 1024 + 12345, 8},
        {"data/big/long.log", Text, 9 * 1024 * 1024 + 777, 8}, // more chunks than decide the method
        {"data/big/noise.bin", Noise, 2 * 1024 * 1024 + 99, 0},
        {"data/big/mixed.bin", Mixed, 4 * 1024 * 1024 + 7, 8},
        {"data/Über Straße/报告.txt", Text, 50 * 1024, 8},
    };
    QTemporaryDir root;
    QMap<QString, FileCase> expected;
    QMap<QString, QString> checksums;
    for (const FileCase &file : files) {
        const QByteArray content = contentOf(file);
        ASSERT_TRUE(writeBytes(root.path() + QLatin1Char('/') + QString::fromUtf8(file.path), content));
        expected.insert(QString::fromUtf8(file.path), file);
        checksums.insert(QString::fromUtf8(file.path), sha256Of(content));
    }
    // A folder with nothing in it must get an entry of its own ending in a slash. Folders that
    // hold files, such as data/big, must get none: the wanted names below list only this one.
    QDir().mkpath(root.path() + QStringLiteral("/data/empty folder"));
    const QByteArray project = logText(4096);
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/elsewhere/p.Varn"), project));

    Zip zip = newZip();
    // Names are relative to the second path: with the test folder given there, its data/log.txt is
    // stored as data/log.txt and not as log.txt.
    zip->addFolder(root.path() + QStringLiteral("/data"), root.path(), true, QString(), 0);
    // This file lies outside the added folder and gets the name given here, with the backslash
    // turned into a forward slash and the braces kept.
    zip->addFile(QStringLiteral("projects\\{1A-2B-3C-4D-5E}a.Varn"),
                 root.path() + QStringLiteral("/elsewhere/p.Varn"));
    const QString archive = root.path() + QStringLiteral("/out/2024-05-21-23-00-01.bak");
    // saveToFile does not make a missing folder but fails, so it must exist first. A folder of its
    // own, outside data, also lets the check at the end list what the save left there.
    QDir().mkpath(root.path() + QStringLiteral("/out"));
    zip->saveToFile(archive);

    QList<ArchiveEntry> entries;
    QString error;
    ASSERT_TRUE(readArchive(archive, entries, error)) << error.toStdString();
    QStringList names;
    for (const ArchiveEntry &entry : entries) {
        names << entry.name;
        // Not among the expected files of the table, so it is checked and passed over before the
        // lookup that would reject it.
        if (entry.name == QStringLiteral("projects/{1A-2B-3C-4D-5E}a.Varn")) {
            EXPECT_EQ(entry.sha256, sha256Of(project));
            continue;
        }
        if (entry.name.endsWith(QLatin1Char('/')))
            continue;
        ASSERT_TRUE(expected.contains(entry.name)) << entry.name.toStdString();
        const FileCase file = expected.value(entry.name);
        EXPECT_EQ(entry.method, file.method) << file.path;
        EXPECT_EQ(entry.size, file.size) << file.path;
        EXPECT_EQ(entry.sha256, checksums.value(entry.name)) << file.path;
        // The two encodings agree only for plain ASCII: Ü is two bytes in UTF-8 and one in
        // Latin-1. The flag must be set for such names and stay clear for the others.
        const bool ascii = entry.name.toUtf8() == entry.name.toLatin1();
        EXPECT_EQ(entry.utf8Flag, !ascii) << file.path;
    }
    QStringList wanted = expected.keys();
    wanted << QStringLiteral("data/empty folder/") << QStringLiteral("projects/{1A-2B-3C-4D-5E}a.Varn");
    // The loop above checks only entries that are there. Comparing both full lists also finds a
    // missing or doubled entry, and sorting leaves the archive's order out of this test.
    wanted.sort();
    names.sort();
    EXPECT_EQ(names, wanted);

    QString output;
    EXPECT_TRUE(archiveToolAccepts(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, output))
        << output.toStdString();
    EXPECT_TRUE(archiveToolAccepts(QStringLiteral("7z"), {QStringLiteral("t"), archive}, output))
        << output.toStdString();
    // Nothing but the archive is left beside it.
    EXPECT_EQ(QDir(root.path() + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("2024-05-21-23-00-01.bak")});
}

// Each way an entry's data is made: deflated whole (one piece), deflated in pieces side by side that
// join into one stream, and stored when it does not shrink. Info-ZIP's unzip and Python's zipfile must
// both give every entry's bytes back.
// A file is stored when its first chunks do not shrink together, whatever follows; the rest of a file
// is compressed by other threads before or after that is known.
TEST(ZephZip, EntriesDeflatedWholeInPiecesOrStoredGiveTheirBytesBack)
{
    // The two files that combine noise and text expect opposite methods. mixed.dat has text after
    // its first 1 MiB, early enough for its first chunks to shrink together; noise-then-text.dat
    // has more than 8 MiB of noise first, so it is stored although its text would shrink.
    const FileCase files[] = {
        {"whole.log", Text, 300 * 1024, 8},
        {"pieces.log", Text, 5 * 1024 * 1024 + 321, 8},
        {"stored.bin", Noise, 1536 * 1024 + 5, 0},
        {"small.bin", Noise, 5000, 0},
        {"mixed.dat", Mixed, 4 * 1024 * 1024 + 7, 8},
        {"noise-then-text.dat", NoiseThenText, 11 * 1024 * 1024 + 3, 0},
    };
    QTemporaryDir root;
    for (const FileCase &file : files)
        ASSERT_TRUE(
            writeBytes(root.filePath(QStringLiteral("in/") + QLatin1String(file.path)), contentOf(file)));
    const QString archive = root.filePath(QStringLiteral("a.bak"));
    Zip zip = newZip();
    // Here the folder is its own base, so in/whole.log is stored as whole.log.
    zip->addFolder(root.filePath(QStringLiteral("in")), root.filePath(QStringLiteral("in")), true, QString(),
                   0);
    zip->saveToFile(archive);

    QList<ArchiveEntry> entries;
    QString error;
    ASSERT_TRUE(readArchive(archive, entries, error)) << error.toStdString();
    // Together with the search for each name below, the equal count proves that the archive holds
    // nothing else.
    ASSERT_EQ(entries.size(), std::size(files));
    for (const FileCase &file : files) {
        // Made a second time instead of kept from the writing above, which works only as long as
        // logText and randomBytes give the same bytes for the same length.
        const QByteArray content = contentOf(file);
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ArchiveEntry &e) {
            return e.name == QLatin1String(file.path);
        });
        ASSERT_NE(entry, entries.end()) << file.path;
        EXPECT_EQ(entry->method, file.method) << file.path;
        EXPECT_EQ(entry->sha256, sha256Of(content)) << file.path;

        QProcess unzip;
        // With -p unzip writes just the entry's bytes to standard output, so the output can be
        // compared with the content directly.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QLatin1String(file.path)});
        ASSERT_TRUE(unzip.waitForFinished(60000));
        EXPECT_EQ(unzip.exitCode(), 0) << file.path;
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of data on a
        // mismatch.
        EXPECT_TRUE(unzip.readAllStandardOutput() == content) << file.path;
    }
}

// Files are read several at a time: small files read beside large ones, each in many pieces, still come
// out whole, each under its own name and in the order of the walk.
TEST(ZephZip, SmallFilesReadBesideLargeOnesComeBackWholeInWalkOrder)
{
    QTemporaryDir root;
    QMap<QString, QString> checksums; // name -> sha256, in name order as the walk goes
    for (int i = 0; i < 300; ++i) {
        // Files 50, 150 and 250 are large, each with small files before and after it in the walk.
        const bool large = i % 100 == 50;
        // Small files run from 1 byte to 1 + 299 * 37 = 11064 bytes, noise and text in turn; the
        // large ones have even numbers and so are text. The path and the method are placeholders
        // that contentOf does not read.
        const FileCase file{"", i % 2 ? Noise : Text, large ? 3 * 1024 * 1024 + i : 1 + i * 37, -1};
        // File 50 becomes f1/050.dat. The zeros in front make name order equal number order, so
        // the sorted map below matches the walk.
        const QString name = QStringLiteral("f%1/%2.dat").arg(i / 40).arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray content = contentOf(file);
        ASSERT_TRUE(writeBytes(root.filePath(QStringLiteral("in/") + name), content));
        checksums.insert(name, sha256Of(content));
    }
    const QString archive = root.filePath(QStringLiteral("a.bak"));
    Zip zip = newZip();
    zip->addFolder(root.filePath(QStringLiteral("in")), root.filePath(QStringLiteral("in")), true, QString(),
                   0);
    zip->saveToFile(archive);

    QList<ArchiveEntry> entries;
    QString error;
    ASSERT_TRUE(readArchive(archive, entries, error)) << error.toStdString();
    // Must stop the test on a difference, because the loop below moves through the map in step
    // with the entries and would otherwise run past its end.
    ASSERT_EQ(entries.size(), checksums.size());
    auto expected = checksums.constBegin();
    for (const ArchiveEntry &entry : entries) {
        EXPECT_EQ(entry.name, expected.key());
        EXPECT_EQ(entry.sha256, expected.value()) << expected.key().toStdString();
        ++expected;
    }
    // Starts at -1 so that a run which sets no exit code cannot pass for success.
    int exitCode = -1;
    runProgram(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, &exitCode);
    EXPECT_EQ(exitCode, 0);
}

TEST(ZephZip, AnArchiveWithoutEntriesIsAValidEmptyZip)
{
    QTemporaryDir root;
    const QString archive = root.path() + QStringLiteral("/empty.bak");
    Zip zip = newZip();
    // Neither the missing folder nor the missing file below is an error: both are passed over, and
    // the save still has to produce an archive.
    zip->addFolder(root.path() + QStringLiteral("/missing"), root.path(), true, QString(), 0);
    zip->addFile(QStringLiteral("VarnServerDB.db"), root.path() + QStringLiteral("/missing.db"));
    zip->saveToFile(archive);

    QList<ArchiveEntry> entries;
    QString error;
    ASSERT_TRUE(readArchive(archive, entries, error)) << error.toStdString();
    EXPECT_TRUE(entries.isEmpty());
    // A ZIP file without entries is just its end of central directory record, which takes 22 bytes
    // when it has no comment.
    EXPECT_EQ(QFileInfo(archive).size(), 22);
}

TEST(ZephZip, RepeatedNamesKeepEveryFile)
{
    struct Case
    {
        const char *name;
        const char *stored;
    };
    // The first file keeps its name and later ones count from 2. The number goes before the
    // extension, as in {H}c_2.Varn, and at the end when there is none. A leading dot starts no
    // extension, so .profile becomes .profile_2.
    const Case cases[] = {
        {"projects\\{H}c.Varn", "projects/{H}c.Varn"},   {"projects\\{H}c.Varn", "projects/{H}c_2.Varn"},
        {"projects\\{H}c.Varn", "projects/{H}c_3.Varn"}, {"projects\\README", "projects/README"},
        {"projects\\README", "projects/README_2"},       {"projects\\.profile", "projects/.profile"},
        {"projects\\.profile", "projects/.profile_2"},
    };
    QTemporaryDir root;
    Zip zip = newZip();
    QMap<QString, QString> expected;
    int number = 0;
    for (const Case &item : cases) {
        // Different content for each file, "file 1" to "file 7", so that the sums show which
        // source went under which name.
        const QByteArray content = "file " + QByteArray::number(++number);
        const QString source = root.path() + QStringLiteral("/src/") + QString::number(number);
        ASSERT_TRUE(writeBytes(source, content));
        zip->addFile(QString::fromUtf8(item.name), source);
        expected.insert(QString::fromUtf8(item.stored), sha256Of(content));
    }
    const QString archive = root.path() + QStringLiteral("/a.bak");
    zip->saveToFile(archive);

    QList<ArchiveEntry> entries;
    QString error;
    ASSERT_TRUE(readArchive(archive, entries, error)) << error.toStdString();
    // Two entries with the same name would fall together into one key here, leaving fewer than
    // seven, and the comparison would fail.
    QMap<QString, QString> found;
    for (const ArchiveEntry &entry : entries)
        found.insert(entry.name, entry.sha256);
    EXPECT_EQ(found, expected);
}

TEST(ZephZip, SkipsWhatIsGoneOrHoldsNoData)
{
    QTemporaryDir root;
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/data/kept.txt"), "kept"));
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/data/vanishes.txt"), "gone"));
    // Opening a pipe for reading waits until something writes to it, so a save that did not pass
    // it over would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.path() + QStringLiteral("/data/pipe")).constData(), 0600), 0);
    ASSERT_EQ(
        ::symlink("nowhere", QFile::encodeName(root.path() + QStringLiteral("/data/dangling")).constData()),
        0);
    // Points at the test folder, which contains data again: following it would lead to
    // data/loop/data/loop and so on.
    ASSERT_EQ(::symlink("..", QFile::encodeName(root.path() + QStringLiteral("/data/loop")).constData()), 0);

    Zip zip = newZip();
    zip->addFolder(root.path() + QStringLiteral("/data"), root.path(), true, QString(), 0);
    // Removed after addFolder but before the save starts, which is earlier than the moment
    // PlannedHook acts on.
    QFile::remove(root.path() + QStringLiteral("/data/vanishes.txt"));
    const QString archive = root.path() + QStringLiteral("/a.bak");
    zip->saveToFile(archive);

    EXPECT_EQ(archiveNames(archive), QStringList{QStringLiteral("data/kept.txt")});
}

TEST(ZephZip, AFailedSaveThrowsAndLeavesNoFile)
{
    QTemporaryDir root;
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/data/a.txt"), logText(1000)));
    Zip zip = newZip();
    zip->addFolder(root.path() + QStringLiteral("/data"), root.path(), true, QString(), 0);
    const QString archive = root.path() + QStringLiteral("/no such folder/a.bak");
    // The target's folder does not exist, so the archive cannot be created there.
    EXPECT_THROW(zip->saveToFile(archive), ZephZipError);
    EXPECT_FALSE(QFileInfo::exists(archive));
}

// Why saveToFile failed; empty when it did not.
QString saveFailure(IZephZipFile &zip, const QString &archive)
{
    // Catches ZephZipError only; any other exception goes on to GoogleTest and fails the calling
    // test.
    try {
        zip.saveToFile(archive);
    } catch (const ZephZipError &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

TEST(ZephZip, FilesRemovedWhileTheArchiveIsWrittenAreLeftOutAndTheRestIsWhole)
{
    QTemporaryDir root;
    const QString data = root.path() + QStringLiteral("/data");
    // Several chunks each, so that the removed files come after data already on its way into the archive.
    const QMap<QString, QByteArray> kept = {{QStringLiteral("data/a.log"), logText(3 * 1024 * 1024 + 5)},
                                            {QStringLiteral("data/c.bin"), randomBytes(70000)},
                                            {QStringLiteral("data/e.log"), logText(20000)}};
    for (auto file = kept.begin(); file != kept.end(); ++file)
        ASSERT_TRUE(writeBytes(root.path() + QLatin1Char('/') + file.key(), file.value()));
    // In name order the removed b.log and d.tmp lie between the kept a.log, c.bin and e.log, so
    // the gaps fall inside the archive and not at its end.
    ASSERT_TRUE(writeBytes(data + QStringLiteral("/b.log"), logText(2 * 1024 * 1024)));
    ASSERT_TRUE(writeBytes(data + QStringLiteral("/d.tmp"), "temporary"));
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/single.tmp"), "added on its own"));

    PlannedHook hook;
    // These files still exist when the entries are chosen, so they are planned for and found
    // missing only when their data is wanted. single.tmp covers a file added by name beside those
    // found in a folder.
    toRemoveWhenPlanned = QStringList{data + QStringLiteral("/b.log"), data + QStringLiteral("/d.tmp"),
                                      root.path() + QStringLiteral("/single.tmp")};
    Zip zip = newZip();
    zip->addFolder(data, root.path(), true, QString(), 0);
    zip->addFile(QStringLiteral("single.tmp"), root.path() + QStringLiteral("/single.tmp"));
    const QString archive = root.path() + QStringLiteral("/a.bak");
    // Taken just before the save, so that only messages written from here on are searched.
    const qint64 mark = logMark();
    ASSERT_NO_THROW(zip->saveToFile(archive));

    QMap<QString, QString> checksums;
    QString error;
    ASSERT_TRUE(readChecksums(archive, checksums, error)) << error.toStdString();
    QMap<QString, QString> expected;
    for (auto file = kept.begin(); file != kept.end(); ++file)
        expected.insert(file.key(), sha256Of(file.value()));
    EXPECT_EQ(checksums, expected);
    QString output;
    EXPECT_TRUE(archiveToolAccepts(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, output))
        << output.toStdString();
    const QString messages = logMessagesSince(mark).join(QLatin1Char('\n'));
    // The list is still filled here, as the hook clears it only when it goes out of scope at the
    // end of the test.
    for (const QString &gone : toRemoveWhenPlanned)
        EXPECT_TRUE(messages.contains(gone)) << "one debug line names " << gone.toStdString();
}

// Only a file that is gone is left out: every other reason a listed file cannot be read fails the save,
// naming the file and the system's reason, and leaves no archive.
TEST(ZephZip, ASourceThatCannotBeReadFailsTheSave)
{
    // Permission bits do not stop root from reading, so with root's rights the locked files would
    // be archived and no save would fail.
    RUN_AS_UNPRIVILEGED();
    struct Case
    {
        const char *what;
        bool beforeListing; // locked before the archive is listed, else once its entries are chosen
        const char *toLock; // below the test folder
        const char *named;  // the file the failure names
    };
    // Locking the folder makes its files unreachable but not gone: the system answers "Permission
    // denied" and not "No such file". The failure then names a.txt, which is added first.
    const Case cases[] = {{"an unreadable file", true, "data/b.txt", "data/b.txt"},
                          {"a file locked while the archive is written", false, "data/b.txt", "data/b.txt"},
                          {"its folder locked while the archive is written", false, "data", "data/a.txt"}};
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        QTemporaryDir root;
        const QString source = root.path() + QStringLiteral("/data/b.txt");
        ASSERT_TRUE(writeBytes(source, "b"));
        ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/data/a.txt"), "a"));
        const QString locked = root.path() + QLatin1Char('/') + QString::fromUtf8(test.toLock);
        PlannedHook hook;
        if (test.beforeListing)
            ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        else
            toLockWhenPlanned = QStringList{locked};
        Zip zip = newZip();
        zip->addFile(QStringLiteral("a.txt"), root.path() + QStringLiteral("/data/a.txt"));
        zip->addFile(QStringLiteral("b.txt"), source);
        const QString archive = root.path() + QStringLiteral("/b.bak");
        // Only the save is wrapped, so even a file locked beforehand has to be accepted by addFile
        // and reported here.
        const QString message = saveFailure(*zip, archive);
        const QString named = root.path() + QLatin1Char('/') + QString::fromUtf8(test.named);
        EXPECT_TRUE(message.contains(named) && message.contains(QStringLiteral("Permission denied")))
            << message.toStdString();
        // The archive's place is beside data, so a locked data folder does not disturb this check.
        // The permissions are given back afterwards because QTemporaryDir could not empty the
        // folder without them.
        EXPECT_FALSE(QFileInfo::exists(archive));
        ::chmod(QFile::encodeName(locked).constData(), 0700);
    }
}

TEST(ZephZip, ANameThatIsNotTextFailsTheSave)
{
    QTemporaryDir root;
    ASSERT_TRUE(writeBytes(root.path() + QStringLiteral("/data/a.txt"), "a"));
    // A lone 0xE9 byte is not valid UTF-8: it opens a three-byte sequence, and the dot after it
    // cannot continue one. The path is built from raw bytes and opened with fopen because a
    // QString would not carry that byte through unchanged.
    const QByteArray raw = QFile::encodeName(root.path()) + "/data/caf\xe9.txt";
    FILE *named = std::fopen(raw.constData(), "w");
    ASSERT_NE(named, nullptr);
    std::fclose(named);
    Zip zip = newZip();
    zip->addFolder(root.path() + QStringLiteral("/data"), root.path(), true, QString(), 0);
    const QString archive = root.path() + QStringLiteral("/a.bak");
    const QString message = saveFailure(*zip, archive);
    // The message must show the byte as the four characters \xe9, so that the file can be
    // recognised although its name is not text.
    EXPECT_TRUE(message.contains(QStringLiteral("data/caf\\xe9.txt is not valid text")))
        << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(archive));
    ::unlink(raw.constData()); // QTemporaryDir cannot name it
}

TEST(ZephZip, ManyEntriesUseZip64)
{
    QTemporaryDir root;
    const QString source = root.path() + QStringLiteral("/one.txt");
    ASSERT_TRUE(writeBytes(source, "x"));
    // 65636 entries, more than the 65535 that the 16-bit count of a plain ZIP can express. They
    // all read the same one-byte source under different names, which keeps the test cheap.
    constexpr int count = 65536 + 100;
    Zip zip = newZip();
    for (int i = 0; i < count; ++i)
        zip->addFile(QStringLiteral("many\\%1.txt").arg(i), source);
    const QString archive = root.path() + QStringLiteral("/many.bak");
    zip->saveToFile(archive);

    // Python counts the entries and reads each one; testzip gives the first name with a wrong CRC,
    // or None when there is none, so the expected line is "65636 None".
    const QString listed =
        runProgram(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                   "print(len(z.infolist()), z.testzip())"),
                    archive});
    EXPECT_EQ(listed.trimmed(), QStringLiteral("%1 None").arg(count));
}

TEST(ZephZip, AFileBeyondFourGibibytesUsesZip64)
{
    QTemporaryDir root;
    const QString source = root.path() + QStringLiteral("/sparse.img");
    // 4294979641 bytes, above the 4294967295 that a 32-bit size field can hold. The ll suffix
    // matters, as the shift would overflow an int.
    constexpr qint64 size = (4ll << 30) + 12345;
    {
        // The block closes the file, and so writes out its last bytes, before the archive reads
        // it.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size)); // sparse: no disk space, reads as zeros
        // Five bytes before the end, so that the five written next finish exactly at size and
        // leave the length as it is.
        file.seek(size - 5);
        file.write("tail!");
    }
    Zip zip = newZip();
    zip->addFile(QStringLiteral("pgsql\\base\\huge"), source);
    const QString archive = root.path() + QStringLiteral("/huge.bak");
    zip->saveToFile(archive);

    // This reads only the archive's directory: the name with forward slashes, the full size and
    // method 8, deflated, since the zeros shrink.
    const QString listed =
        runProgram(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
                                   "print(i.filename, i.file_size, i.compress_type)"),
                    archive});
    EXPECT_EQ(listed.trimmed(), QStringLiteral("pgsql/base/huge %1 8").arg(size));
    QString output;
    // unzip goes through all the data and checks its CRC, which the listing above does not do.
    EXPECT_TRUE(archiveToolAccepts(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, output))
        << output.toStdString();
}

} // namespace
