// The real program's check of the backup folder before a backup says what is wrong with it, in the log
// and in the reason of the failed attempt: a file in its place, a disk that takes no writes (with the
// folder on it, or about to be made there). Nothing is written.

#include "PrivateMounts.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "TempServer.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kAttemptMs = 60000;

struct FolderCase
{
    const char *label;
    bool readOnlyDisk;  // the backup folder lies on a small volume mounted read-only
    bool folderMade;    // the backup folder is there (on the disk) before the program starts
    const char *reason; // %1: the backup folder, %2: the folder above it
};

class BackupFolderCheck : public ::testing::TestWithParam<FolderCase>
{
};

TEST_P(BackupFolderCheck, TheReasonNamesWhatIsWrong)
{
    const FolderCase &c = GetParam();
    if (c.readOnlyDisk)
        RUN_WITH_PRIVATE_MOUNTS();
    TempServer server;
    server.makeTree(
        {QStringLiteral("VarnServerDB.db"), QStringLiteral("ocr/page1.txt"), QStringLiteral("Log/")});
    const QString disk = server.root() + QStringLiteral("/disk");
    const QString backups = disk + QStringLiteral("/backups");
    ASSERT_TRUE(QDir().mkpath(disk));
    std::unique_ptr<SmallVolume> volume;
    if (c.readOnlyDisk) {
        volume = std::make_unique<SmallVolume>(disk, QStringLiteral("4m"));
        ASSERT_TRUE(volume->isMounted());
        if (c.folderMade)
            ASSERT_TRUE(QDir().mkdir(backups));
        ASSERT_TRUE(volume->makeReadOnly());
    } else {
        QFile file(backups);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("a user's file") > 0);
    }
    server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backups}});
    // The last success is long past: the program backs up right after it starts.
    server.writeFile(QStringLiteral("backupInfo.log"), "2020-01-01-23-00-05\n");
    ServiceBus services;
    ASSERT_TRUE(services.isReady()) << services.errorText().toStdString();
    ProgramOptions options;
    options.systemBusAddress = services.address();
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());

    const QString failed = QStringLiteral("The backup %1/").arg(backups);
    ASSERT_TRUE(waitUntil([&] { return programLog(server).contains(failed); }, kAttemptMs))
        << programLog(server).toStdString();
    const QString reason = QString::fromLatin1(c.reason).arg(backups, disk);
    EXPECT_TRUE(programLog(server).contains(QStringLiteral(" failed: ") + reason))
        << reason.toStdString() << "\n"
        << programLog(server).toStdString();
    EXPECT_TRUE(readTextFile(server.path(QStringLiteral("lastAttempt.txt"))).contains(reason))
        << readTextFile(server.path(QStringLiteral("lastAttempt.txt"))).toStdString();
    EXPECT_TRUE(program.isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BackupFolderCheck,
    ::testing::Values(
        FolderCase{"AFileInItsPlace", false, false, "the backup folder %1 is a file, not a folder"},
        FolderCase{"OnAReadOnlyDisk", true, true, "the backup folder %1 is on a read-only disk"},
        FolderCase{"ToBeMadeOnAReadOnlyDisk", true, false,
                   "the backup folder %1 cannot be created in %2: its disk is read-only"}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.label); });

} // namespace
