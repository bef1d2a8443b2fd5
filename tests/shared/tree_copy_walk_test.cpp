// The folder copy of a tree large enough to be shared among the copying threads: folders of many small
// files and of a few large ones, read-only folders, deep folders, links and names that are not text. The
// copy is whole and exact, the same tree always gives the same manifest, an unchanged tree is linked
// whole, several trees copied together equal them copied one by one, and a folder that goes and comes
// back while the tree is copied never fails the copy nor stays in its manifest.

#include "EngineTestSupport.h"
#include "VarnManifest.h"
#include "VarnManifestRecorder.h"
#include "VarnTreeCopy.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Entry
{
    mode_t mode;
    qint64 modifiedNs;
    off_t size;
    nlink_t links;
};

// Every entry below root by its relative path bytes, as lstat sees it.
void describeTree(const std::string &root, const std::string &relative, std::map<std::string, Entry> &entries)
{
    const std::string folder = relative.empty() ? root : root + '/' + relative;
    DIR *dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    while (const dirent *found = ::readdir(dir)) {
        const std::string name = found->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = relative.empty() ? name : relative + '/' + name;
        struct stat info;
        ASSERT_EQ(::lstat((root + '/' + path).c_str(), &info), 0) << path;
        entries[path] = {info.st_mode, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                         S_ISDIR(info.st_mode) ? 0 : info.st_size, info.st_nlink};
        if (S_ISDIR(info.st_mode))
            describeTree(root, path, entries);
    }
    ::closedir(dir);
}

std::map<std::string, Entry> treeOf(const QString &root)
{
    std::map<std::string, Entry> entries;
    describeTree(QFile::encodeName(root).toStdString(), std::string(), entries);
    return entries;
}

void setModified(const std::string &path, time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// actual holds every entry of expected, and nothing else, with its type, permissions and size, and its
// modification time (links aside, and the entries in madeNow, whose time is that of the copy).
void expectSameEntries(const std::map<std::string, Entry> &expected,
                       const std::map<std::string, Entry> &actual, const std::set<std::string> &madeNow)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto &[name, entry] : expected) {
        const auto found = actual.find(name);
        ASSERT_NE(found, actual.end()) << name;
        EXPECT_EQ(found->second.mode, entry.mode) << name;
        EXPECT_EQ(found->second.size, entry.size) << name;
        if (!S_ISLNK(entry.mode) && madeNow.count(name) == 0)
            EXPECT_EQ(found->second.modifiedNs, entry.modifiedNs) << name;
    }
}

// Files are written first, then times and permissions are set from the deepest entry up, as a server's
// tree looks after years of use.
void buildServerTree(const QString &root)
{
    const std::string top = QFile::encodeName(root).toStdString();
    auto write = [&](const std::string &relative, const QByteArray &data) {
        const QString path = root + QLatin1Char('/') + QFile::decodeName(relative.c_str());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(writeBytes(path, data)) << relative;
    };
    // More small files in one folder than one thread takes at a time.
    for (int i = 0; i < 300; ++i)
        write("ocr/scan/page" + std::to_string(i) + ".txt", QByteArray::number(i).repeated(i % 97 + 1));
    // A few files larger than one thread's share.
    for (int i = 0; i < 3; ++i)
        write("pgsql/base/" + std::to_string(16400 + i), QByteArray(9 << 20, static_cast<char>('a' + i)));
    std::string deep = "report";
    for (int depth = 0; depth < 6; ++depth) {
        deep += "/d" + std::to_string(depth);
        write(deep + "/f.log", QByteArray("level ") + QByteArray::number(depth));
    }
    write("etender/caf\xe9 1%.pdf", "not text");
    write("etender/locked/r.pdf", "read-only folder");
    ASSERT_EQ(::symlink("../ocr/scan", (top + "/etender/scans").c_str()), 0);
    ASSERT_EQ(::mkfifo((top + "/etender/pipe").c_str(), 0600), 0);

    std::map<std::string, Entry> entries = treeOf(root);
    long tick = 0;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::string path = top + '/' + entry->first;
        if (S_ISREG(entry->second.mode))
            ASSERT_EQ(::chmod(path.c_str(), tick % 3 == 0 ? 0444 : 0640), 0);
        setModified(path, 1700000000 + tick, 123456789);
        ++tick;
    }
    const std::string locked = top + "/etender/locked";
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    setModified(locked, 1600000000, 5);
}

class TreeCopyWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        buildServerTree(source());
    }

    QString source() const { return root.filePath(QStringLiteral("server")); }
    QString backup(int n) const { return root.filePath(QStringLiteral("backup-%1").arg(n)); }
    QString item(int n) const { return backup(n) + QStringLiteral("/item"); }

    // Copies the server into backup n beside the backup given as base, with its manifest.
    void copyWithManifest(int n, const QString &base, VarnTreeCopy &copy)
    {
        ASSERT_TRUE(QDir().mkpath(backup(n)));
        VarnManifestRecorder manifest(backup(n), base, {});
        copy.recordManifest(&manifest);
        ASSERT_TRUE(copy.copyFolder(source(), item(n), base.isEmpty() ? QString() : base + "/item"))
            << copy.failure().toStdString();
        QString failure;
        ASSERT_TRUE(manifest.write(failure)) << failure.toStdString();
    }

    QByteArray manifestOf(int n) const
    {
        return readBytes(backup(n) + QLatin1Char('/') + varnmanifest::kFileName);
    }

    QTemporaryDir root;
};

TEST_F(TreeCopyWalk, TheCopyHoldsEveryEntryWithItsTimePermissionsAndSize)
{
    VarnTreeCopy copy(false);
    ASSERT_TRUE(QDir().mkpath(backup(1)));
    ASSERT_TRUE(copy.copyFolder(source(), item(1), QString())) << copy.failure().toStdString();
    EXPECT_TRUE(copy.checkCopies()) << copy.failure().toStdString();

    std::map<std::string, Entry> expected = treeOf(source());
    expected.erase("etender/pipe"); // holds no data: left out
    // Folder times too: nothing was written into a folder after its time was set.
    expectSameEntries(expected, treeOf(item(1)), {});
    EXPECT_EQ(copy.copiedFiles(), 300u + 3u + 6u + 2u);
    int exitCode = -1;
    const QString output =
        runProgram(QStringLiteral("diff"),
                   {QStringLiteral("-r"), QStringLiteral("--no-dereference"), source(), item(1)}, &exitCode);
    EXPECT_EQ(exitCode, 1) << output.toStdString();
    EXPECT_EQ(output.trimmed(), QStringLiteral("Only in %1/etender: pipe").arg(source()));
}

TEST_F(TreeCopyWalk, TheSameTreeGivesTheSameManifestAndAnUnchangedTreeIsLinkedWhole)
{
    VarnTreeCopy first(false);
    copyWithManifest(1, QString(), first);
    VarnTreeCopy again(false);
    copyWithManifest(2, QString(), again);
    VarnTreeCopy linked(true);
    copyWithManifest(3, backup(1), linked);

    const QByteArray manifest = manifestOf(1);
    std::vector<VarnManifestEntry> entries;
    QString problem;
    ASSERT_TRUE(varnmanifest::parse(manifest.toStdString(), entries, problem)) << problem.toStdString();
    ASSERT_EQ(entries.size(), first.copiedFiles());
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].name, entries[i].name);
    EXPECT_EQ(manifestOf(2), manifest);
    EXPECT_EQ(manifestOf(3), manifest);

    EXPECT_EQ(linked.copiedFiles(), 0u);
    EXPECT_EQ(linked.linkedFiles(), first.copiedFiles());
    for (const auto &[name, entry] : treeOf(item(3))) {
        if (S_ISREG(entry.mode))
            EXPECT_EQ(entry.links, 2u) << name;
    }
}

// Several trees copied together on one set of threads give what copying each on its own gives: the same
// entries with the same times, permissions and sizes, the same manifest, an empty folder for a tree that
// is not there.
TEST_F(TreeCopyWalk, TreesCopiedTogetherEqualTreesCopiedOneByOne)
{
    const QStringList items{QStringLiteral("ocr"), QStringLiteral("report"), QStringLiteral("missing"),
                            QStringLiteral("etender"), QStringLiteral("pgsql")};
    const auto treesInto = [&](int n) {
        std::vector<VarnTreeCopy::Tree> trees;
        for (const QString &item : items)
            trees.push_back(
                {source() + QLatin1Char('/') + item, backup(n) + QLatin1Char('/') + item, QString()});
        return trees;
    };
    for (int n : {1, 2}) {
        ASSERT_TRUE(QDir().mkpath(backup(n)));
        VarnManifestRecorder manifest(backup(n), QString(), {});
        VarnTreeCopy copy(false);
        copy.recordManifest(&manifest);
        if (n == 1) {
            for (const VarnTreeCopy::Tree &tree : treesInto(n))
                ASSERT_TRUE(copy.copyFolder(tree.source, tree.target, tree.linkBase))
                    << copy.failure().toStdString();
        } else {
            ASSERT_TRUE(copy.copyFolders(treesInto(n))) << copy.failure().toStdString();
        }
        ASSERT_TRUE(copy.checkCopies()) << copy.failure().toStdString();
        QString failure;
        ASSERT_TRUE(manifest.write(failure)) << failure.toStdString();
    }
    EXPECT_EQ(manifestOf(2), manifestOf(1));
    // Made now, not copied: the manifest and the folder of the tree that is not there.
    expectSameEntries(treeOf(backup(1)), treeOf(backup(2)),
                      {"missing", varnmanifest::kFileName.toStdString()});
    EXPECT_TRUE(QFileInfo(backup(2) + QStringLiteral("/missing")).isDir());
}

// Another process renames a folder away and back again and again, as a server moving a project does,
// while the tree is copied again and again: a copy skips the folder or holds it, never fails, and what it
// reports copied (the check of the copies, the manifest) is exactly what the copy holds.
TEST_F(TreeCopyWalk, AFolderThatGoesAndComesBackWhileTheTreeIsCopiedNeverFailsTheCopy)
{
    ASSERT_TRUE(QDir(source() + QStringLiteral("/pgsql")).removeRecursively()); // only the walk counts here
    const std::string scan = QFile::encodeName(source() + QStringLiteral("/ocr/scan")).toStdString();
    const std::string away = QFile::encodeName(root.filePath(QStringLiteral("away"))).toStdString();
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        while (!stop) {
            ::rename(scan.c_str(), away.c_str());
            std::this_thread::yield();
            ::rename(away.c_str(), scan.c_str());
            std::this_thread::yield();
        }
    });
    int failed = 0;
    QString firstFailure;
    for (int round = 0; round < 40; ++round) {
        VarnTreeCopy copy(false);
        const QString backupFolder = root.filePath(QStringLiteral("copy-%1").arg(round));
        const QString target = backupFolder + QStringLiteral("/item");
        ASSERT_TRUE(QDir().mkpath(backupFolder));
        VarnManifestRecorder manifest(backupFolder, QString(), {});
        copy.recordManifest(&manifest);
        QString failure;
        if (!copy.copyFolder(source(), target, QString()) || !copy.checkCopies() ||
            !manifest.write(failure)) {
            if (failed++ == 0)
                firstFailure = copy.failure() + failure;
            QDir(backupFolder).removeRecursively();
            continue;
        }
        if (QFileInfo::exists(target + QStringLiteral("/ocr/scan/page7.txt")))
            EXPECT_EQ(readBytes(target + QStringLiteral("/ocr/scan/page7.txt")), QByteArray("7").repeated(8));
        std::vector<VarnManifestEntry> listed;
        ASSERT_EQ(varnmanifest::read(backupFolder, listed, failure), varnmanifest::ReadOutcome::Read);
        std::size_t files = 0;
        for (const auto &[name, entry] : treeOf(backupFolder))
            files += S_ISREG(entry.mode) && name != varnmanifest::kFileName.toStdString();
        EXPECT_EQ(listed.size(), files) << "round " << round;
        for (const VarnManifestEntry &entry : listed) {
            const QString path = backupFolder + QLatin1Char('/') + QFile::decodeName(entry.name.c_str());
            EXPECT_TRUE(QFileInfo(path).isFile()) << entry.name;
        }
        QDir(backupFolder).removeRecursively();
    }
    stop = true;
    mover.join();
    EXPECT_EQ(failed, 0) << firstFailure.toStdString();
}

} // namespace
