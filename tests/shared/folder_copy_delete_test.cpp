// The recursive folder copy and removal that backups are made with.

#include "TempServer.h"
#include "Unprivileged.h"
#include "VarnUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeTo(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class FolderCopy : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString source = dir.path() + "/source";
    QString target = dir.path() + "/target";
};

TEST_F(FolderCopy, CopiesVisibleTreeAndLeavesHiddenEntriesOut)
{
    makeTreeIn(source, {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "empty/", ".hidden", "sub/.hidden-too",
                        ".hidden-folder/d.txt", "Ünïcode 备份.txt"});
    ASSERT_TRUE(VarnUtils::copyDirectory(source, target, true));
    EXPECT_EQ(listTree(target), QStringList({"a.txt", "empty/", "sub/", "sub/b.txt", "sub/deeper/",
                                             "sub/deeper/c.txt", "Ünïcode 备份.txt"}));
}

TEST_F(FolderCopy, OverwriteReplacesSameNamedFilesAndKeepsOthers)
{
    writeTo(source + "/same.txt", "new");
    writeTo(source + "/sub/same.txt", "new sub");
    writeTo(target + "/same.txt", "old");
    writeTo(target + "/sub/same.txt", "old sub");
    writeTo(target + "/only-in-target.txt", "kept");

    ASSERT_TRUE(VarnUtils::copyDirectory(source, target, true));
    EXPECT_EQ(contentOf(target + "/same.txt"), "new");
    EXPECT_EQ(contentOf(target + "/sub/same.txt"), "new sub");
    EXPECT_EQ(contentOf(target + "/only-in-target.txt"), "kept");
}

TEST_F(FolderCopy, WithoutOverwriteStopsAtFirstSameNamedFile)
{
    writeTo(source + "/a.txt", "a");
    writeTo(source + "/b.txt", "new b");
    writeTo(source + "/c.txt", "c");
    writeTo(target + "/b.txt", "old b");

    EXPECT_FALSE(VarnUtils::copyDirectory(source, target, false));
    EXPECT_EQ(contentOf(target + "/a.txt"), "a"); // copied before the failure, and left in place
    EXPECT_EQ(contentOf(target + "/b.txt"), "old b");
    EXPECT_FALSE(QFileInfo::exists(target + "/c.txt"));
}

TEST_F(FolderCopy, TargetWhoseParentIsMissingFailsWithoutCopying)
{
    makeTreeIn(source, {"a.txt"});
    const QString deepTarget = dir.path() + "/missing-parent/target";
    EXPECT_FALSE(VarnUtils::copyDirectory(source, deepTarget, true));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/missing-parent"));
}

TEST_F(FolderCopy, MissingSourceGivesEmptyTarget)
{
    EXPECT_TRUE(VarnUtils::copyDirectory(dir.path() + "/no-such-source", target, true));
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(listTree(target).isEmpty());
}

TEST(FolderDelete, MissingFolderIsFalse)
{
    QTemporaryDir dir;
    EXPECT_FALSE(VarnUtils::deleteDirectory(dir.path() + "/nothing-here"));
}

TEST(FolderDelete, RemovesWholeTreeWithHiddenEntries)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/doomed";
    makeTreeIn(folder,
               {"a.txt", ".hidden", "sub/b.txt", "sub/.hidden/c.txt", "sub/deeper/d/e/f.txt", "empty/"});
    EXPECT_TRUE(VarnUtils::deleteDirectory(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(FolderDelete, SymlinkedFolderIsUnlinkedNotEmptied)
{
    QTemporaryDir dir;
    const QString outside = dir.path() + "/outside";
    const QString folder = dir.path() + "/doomed";
    makeTreeIn(outside, {"precious.txt"});
    makeTreeIn(folder, {"a.txt"});
    ASSERT_TRUE(QFile::link(outside, folder + "/link"));

    EXPECT_TRUE(VarnUtils::deleteDirectory(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(outside + "/precious.txt"));
}

TEST(FolderDelete, ReadOnlyFileGoesAsItIs)
{
    RUN_AS_UNPRIVILEGED();
    QTemporaryDir dir;
    const QString folder = dir.path() + "/doomed";
    makeTreeIn(folder, {"a.txt", "keep/readonly.txt", "keep/other.txt", "gone/b.txt"});
    ASSERT_TRUE(QFile::setPermissions(folder + "/keep/readonly.txt", QFileDevice::ReadOwner));

    EXPECT_TRUE(VarnUtils::deleteDirectory(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
