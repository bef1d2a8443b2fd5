// A backup counts only once it is on the device: its data flushed before the rename to the final name,
// the rename flushed after it. The calls are seen, and made to fail, through the platform's wrapper.

#include "BackupWorkerFixture.h"
#include "DurableCalls.h"
#include "NativeFlush.h"
#include "TestFiles.h"
#include "VarnNativePath.h"

#include <QStorageInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::DurableCall;

// One kind of backup with the durable calls its run must end with. Only this tail is fixed; the
// calls before it are not compared word for word.
struct OrderCase
{
    const char *name;
    // The setting that picks the kind: in the cases below "2" gives a folder and "1" an archive.
    const char *backupType;
    // The last durable calls of the backup; %1 stands for the unfinished backup, %2 for the backup folder.
    std::vector<const char *> lastCalls;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// OrderCase; a failing case then prints its name instead of the raw bytes of the struct.
void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << c.name;
}

class DurableOrder : public BackupWorker, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(DurableOrder, DataIsFlushedThenRenamedThenTheRenameIsFlushed)
{
    const OrderCase &c = GetParam();
    makeServer();
    selectBackupType(QString::fromLatin1(c.backupType));
    DurableCalls durable;

    ASSERT_TRUE(runBackup());

    const QString unfinished = backupPath() + QStringLiteral(".unfinished");
    QStringList expected;
    // For a folder backup, "rename %1" becomes "rename " followed by backupPath() and
    // ".unfinished", the form in which DurableCalls records a call.
    for (const char *call : c.lastCalls)
        expected << QString::fromLatin1(call)
                        .replace(QStringLiteral("%1"), unfinished)
                        .replace(QStringLiteral("%2"), backupFolder());
    const QStringList calls = durable.calls();
    // Stops the test here if too few calls were made, so that the start position computed for
    // mid() below cannot be negative.
    ASSERT_GE(calls.size(), expected.size()) << calls.join('\n').toStdString();
    EXPECT_EQ(calls.mid(calls.size() - expected.size()).join('\n').toStdString(),
              expected.join('\n').toStdString());
    // The database copy is flushed once it is complete, before anything of the backup counts.
    const int database = calls.indexOf(QRegularExpression(QStringLiteral("^flushFile .*/VarnServerDB.db$")));
    EXPECT_GE(database, 0) << calls.join('\n').toStdString();
    // With the three calls of the folder case as tail and four calls in all, the database flush
    // has to be at index 0; an index inside the tail would mean it came too late.
    EXPECT_LT(database, calls.size() - expected.size());
}

// A folder holds many files and is flushed with its whole file system; an archive is one file,
// flushed by itself and then dropped from the page cache before the rename.
INSTANTIATE_TEST_SUITE_P(
    BothKinds, DurableOrder,
    ::testing::Values(
        OrderCase{"Folder", "2", {"flushFileSystem %1", "rename %1", "flushFolder %2"}},
        OrderCase{"Archive", "1", {"flushFile %1", "dropCachedPages %1", "rename %1", "flushFolder %2"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A backup folder configured as a link to a folder elsewhere is flushed where it lies.
TEST_P(DurableOrder, ABackupFolderThatIsALinkIsFlushedWhereItLies)
{
    makeServer();
    selectBackupType(QString::fromLatin1(GetParam().backupType));
    const QString elsewhere = server.root() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The link has to be made before the first backup, while nothing stands at the path of the
    // backup folder yet, as a link cannot replace an existing entry.
    ASSERT_TRUE(QFile::link(elsewhere, backupFolder()));

    ASSERT_TRUE(runBackup());

    EXPECT_TRUE(QFileInfo(elsewhere + QStringLiteral("/2024-05-21-23-00-01.bak")).exists());
}

struct FaultCase
{
    const char *name;
    const char *backupType;
    DurableCall failing;
    const char *pathEnd; // of the call that fails; the first such call fails
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailingFlush : public BackupWorker, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(FailingFlush, FailsTheBackupAndLeavesNothingOfIt)
{
    const FaultCase &c = GetParam();
    makeServer();
    selectBackupType(QString::fromLatin1(c.backupType));
    // Kind and path end must both match: in an archive backup FlushFile is called for the staged
    // database and for the archive, and only the path end tells them apart.
    DurableCalls durable([&c](DurableCall what, const QString &path) {
        return what == c.failing && path.endsWith(QString::fromLatin1(c.pathEnd));
    });
    const qint64 mark = logMark();

    EXPECT_FALSE(runBackup());

    // In the cases where the folder flush fails, the rename has already been made, so the backup
    // must be gone from its final name as well as from the unfinished one.
    EXPECT_TRUE(backupFolderEntries().isEmpty()) << backupFolderEntries().join(' ').toStdString();
    EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(' ').toStdString();
    const QString log = logMessagesSince(mark).join('\n');
    EXPECT_TRUE(log.contains(QStringLiteral("Input/output error"))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, FailingFlush,
    ::testing::Values(FaultCase{"FolderDatabaseCopy", "2", DurableCall::FlushFile, "/VarnServerDB.db"},
                      FaultCase{"FolderData", "2", DurableCall::FlushFileSystem, ".unfinished"},
                      FaultCase{"FolderRenameMadeButNotFlushed", "2", DurableCall::FlushFolder, "/Backup"},
                      FaultCase{"ArchiveStagedDatabase", "1", DurableCall::FlushFile, "/VarnServerDB.db"},
                      FaultCase{"ArchiveFile", "1", DurableCall::FlushFile, ".unfinished"},
                      FaultCase{"ArchiveCachedPages", "1", DurableCall::DropCachedPages, ".unfinished"},
                      FaultCase{"ArchiveRenameMadeButNotFlushed", "1", DurableCall::FlushFolder, "/Backup"}),
    [](const auto &info) { return std::string(info.param.name); });

// How many of the file's pages the page cache holds.
long cachedPages(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    struct stat info
    {
    };
    // Failure gives -1 rather than 0, so that it cannot pass for a file with no cached pages.
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return -1;
    // Mapping alone reads no page in, so the measurement does not change what it counts. The
    // mapping outlives the descriptor closed next. An empty file cannot be mapped and gives -1.
    void *mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    // One byte per page, rounded up: with pages of 4096 bytes, 5000 bytes need two entries.
    std::vector<unsigned char> resident(static_cast<size_t>((info.st_size + page - 1) / page));
    long count = -1;
    if (::mincore(mapped, static_cast<size_t>(info.st_size), resident.data()) == 0) {
        count = 0;
        // Only the lowest bit of each entry tells whether the page is resident; the other bits are
        // reserved.
        for (unsigned char pageState : resident)
            count += pageState & 1;
    }
    ::munmap(mapped, static_cast<size_t>(info.st_size));
    return count;
}

TEST(NativeFlush, AFlushedFileLeavesThePageCacheSoThatItIsReadFromTheDevice)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("written.bin"));
    ASSERT_TRUE(writeBytes(path, randomBytes(4 * 1024 * 1024)));
    // Without pages in the cache beforehand, the zero expected at the end would prove nothing.
    ASSERT_GT(cachedPages(path), 0);
    platform::NativeError error;

    // The flush comes first because a page still waiting to be written cannot leave the cache
    // without losing its data.
    ASSERT_TRUE(platform::flushFile(native(path), error)) << error.text;
    ASSERT_TRUE(platform::dropCachedPages(native(path), error)) << error.text;

    // tmpfs holds its files in the page cache alone: there they stay.
    if (QStorageInfo(folder.path()).fileSystemType() == "tmpfs")
        GTEST_SKIP() << "the temporary folder is on tmpfs";
    EXPECT_EQ(cachedPages(path), 0);
}

TEST(NativeFlush, AFailingCallNamesTheSystemsReasonAndARenameNotFlushedIsUndone)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("a.unfinished"));
    const QString target = folder.filePath(QStringLiteral("a"));
    ASSERT_TRUE(QDir().mkpath(source));
    platform::NativeError error;
    EXPECT_FALSE(platform::flushFile(native(folder.filePath(QStringLiteral("missing"))), error));
    EXPECT_TRUE(error.gone) << error.text;
    EXPECT_EQ(error.text, std::string("No such file or directory"));

    // Only the folder flush fails, so the rename itself goes through and has to be taken back. Set
    // up after the flush of the missing file, which therefore does not appear in calls().
    DurableCalls durable([](DurableCall what, const QString &) { return what == DurableCall::FlushFolder; });
    EXPECT_FALSE(platform::renameDurably(native(source), native(target), error));
    EXPECT_EQ(error.text, std::string("Input/output error"));
    EXPECT_TRUE(QFileInfo(source).isDir());
    EXPECT_FALSE(QFileInfo::exists(target));
    // Taking the rename back adds no entry of its own.
    EXPECT_EQ(durable.calls(), QStringList({QStringLiteral("rename ") + source,
                                            QStringLiteral("flushFolder ") + folder.path()}));
}

} // namespace
