// Working folders in the system temporary folder: the start-up cleanup removes those of dead processes,
// read-only copies included, and never one that a live process still uses.

#include "EngineTestSupport.h"
#include "FolderHolder.h"
#include "TempServer.h"
#include "VarnPrivateFolder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(WorkingFolders, TheCleanupTakesOnlyFoldersOfDeadProcesses)
{
    PrivateTempPath temp;
    FolderHolder live(newTempFolderPath());
    FolderHolder killed(newTempFolderPath());
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(killed.start());
    makeTreeIn(live.folder(), {QStringLiteral("VarnServerDB.db")});
    // Copies keep the source's permissions: a read-only file in a read-only folder.
    makeTreeIn(killed.folder(), {QStringLiteral("pgsql/base/1/123"), QStringLiteral("VarnServerDB.db")});
    ASSERT_TRUE(
        QFile::setPermissions(killed.folder() + QStringLiteral("/VarnServerDB.db"), QFileDevice::ReadOwner));
    ASSERT_TRUE(QFile::setPermissions(killed.folder() + QStringLiteral("/pgsql/base/1"),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString own = newTempFolderPath();
    ASSERT_TRUE(makePrivateFolder(own));
    killed.kill();

    EXPECT_EQ(removeLeftoverPrivateFolders(), QStringList{killed.folder()});
    EXPECT_FALSE(QFileInfo::exists(killed.folder()));
    EXPECT_TRUE(QFileInfo::exists(live.folder() + QStringLiteral("/VarnServerDB.db")))
        << "a folder in use by another process was removed";
    EXPECT_TRUE(QFileInfo::exists(own)) << "a folder this process uses was removed";

    live.kill();
    EXPECT_EQ(removeLeftoverPrivateFolders(), QStringList{live.folder()});
    EXPECT_TRUE(QFileInfo::exists(own));

    // Once its maker is done with it, a folder goes whole, and the next maker's lock is its own.
    EXPECT_TRUE(removePrivateFolder(own));
    EXPECT_FALSE(QFileInfo::exists(own));
    ASSERT_TRUE(makePrivateFolder(own));
    EXPECT_TRUE(removeLeftoverPrivateFolders().isEmpty());
    EXPECT_TRUE(removePrivateFolder(own));
    EXPECT_FALSE(QFileInfo::exists(own));
}

} // namespace
