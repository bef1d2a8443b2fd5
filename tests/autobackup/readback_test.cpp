// A whole attempt of the scheduler, service check to outcome, whose archive is damaged on its way to the
// disk: the read-back turns it into a failure that leaves neither a backup nor a record line.

#include "../shared/EngineTestSupport.h"
#include "ArchiveDamage.h"
#include "FakeSystemd.h"
#include "FixedClock.h"
#include "PrivateBus.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "VarnBackupInfo.h"
#include "VarnBackupTaskManagerThread.h"
#include "WaitUntil.h"
#include "ZephZip.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A plain function, because the save hook is set from a function address; it receives the path of
// the archive to damage.
void flipAByteOfTheReport(const QString &archive)
{
    flipByteInEntry(archive, QStringLiteral("report/2024/summary.txt"));
}

TEST(ReadBack, AnArchiveDamagedWhileItIsWrittenIsAFailedBackupWithoutBackupOrRecord)
{
    PrivateBus bus;
    FakeSystemd systemd(bus.address());
    UseSystemBus use(bus.address());
    systemd.setUnitState(QStringLiteral("VarnTomcat.service"), QStringLiteral("active"));
    ASSERT_TRUE(bus.isRunning() && systemd.start()) << systemd.errorText().toStdString();

    const QString logFile = engineLogFile();
    TempServer server;
    server.install();
    PrivateTempPath temp;
    QString error;
    ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
    // Type 1 writes the backup as a single archive, the kind that has the entry the hook damages;
    // type 2 would write a folder.
    server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"), QStringLiteral("1")}});
    const QString backupFolder = server.root() + QStringLiteral("/backups");
    VarnBackupInfo::getInstance()->setBackupTime(QStringLiteral("23:00"));
    VarnBackupInfo::getInstance()->setBackupPath(backupFolder);
    VarnBackupInfo::getInstance()->setBackupDays(20);
    // The 18th is three days before the clock's 21st, and a last success two or more days away
    // makes the scheduler back up at start. At 12:00:07 the planned minute of 23:00 cannot be what
    // triggers the attempt.
    server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-00\n"); // old: a backup after start
    FixedClock clock(QDateTime(QDate(2024, 5, 21), QTime(12, 0, 7)));
    setZephZipSavedHook(&flipAByteOfTheReport);
    const qint64 mark = logMark();

    auto scheduler = std::make_unique<VarnBackupTaskManagerThread>();
    QSignalSpy outcomes(scheduler.get(), &VarnBackupTaskManagerThread::backupFinishedSignal);
    scheduler->start();
    const bool ended = waitUntil([&] { return outcomes.count() > 0; }, 60000);
    scheduler.reset();
    // Cleared before the first assertion on the outcome: a failing ASSERT returns from the test at
    // once and would leave the hook set for later tests in this process.
    setZephZipSavedHook(nullptr);

    ASSERT_TRUE(ended);
    EXPECT_EQ(outcomes.at(0).at(0).value<varncommonutils::BKState>(), varncommonutils::BKFailed);
    // Hidden entries are listed too, so a leftover under a dot name would also fail the test.
    EXPECT_EQ(QDir(backupFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    // A success would have appended a second line, 2024-05-21-12-00-07.
    EXPECT_EQ(readBytes(server.path(QStringLiteral("backupInfo.log"))), QByteArray("2024-05-18-23-00-00\n"));
    const QStringList log = logMessagesSince(mark);
    EXPECT_TRUE(
        log.filter(QStringLiteral("backup read-back failed, archive removed: report/2024/summary.txt"))
            .size() == 1)
        << log.join(QLatin1Char('\n')).toStdString();
    // Unlike the filter above, which finds part of a message, this matches a whole one.
    EXPECT_TRUE(log.contains(QStringLiteral("INFO backupResult:0")));
}

} // namespace
