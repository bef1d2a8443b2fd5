// backupInfo.log: the record of successful backups that the next start reads.

#include "TempServer.h"
#include "VarnBackupInfo.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Each test gets a freshly installed server folder, but record() comes from getInstance().
// FieldsHoldWhatWasSet sets and reads through separate calls, so the object is shared and its
// fields outlive a single call.
class BackupRecord : public ::testing::Test
{
protected:
    void SetUp() override { server.install(); }
    QString recordFile() const { return server.path("backupInfo.log"); }
    VarnBackupInfo *record() const { return VarnBackupInfo::getInstance(); }
    // A file that cannot be opened reads like an empty one, so a test that must tell the two apart
    // asks for the file's existence itself.
    QByteArray readFile() const
    {
        QFile file(recordFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    TempServer server;
};

TEST_F(BackupRecord, NoFileReadsEmptyAndFirstAppendCreatesIt)
{
    EXPECT_TRUE(record()->readLastBackupTime().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(recordFile()));

    record()->appendBackupTime("2024-05-21-23-00-41");
    EXPECT_EQ(readFile(), QByteArray("2024-05-21-23-00-41\n"));
    // The line end belongs to the returned value, so a caller has to trim it before parsing the
    // time.
    EXPECT_EQ(record()->readLastBackupTime(), QString("2024-05-21-23-00-41\n"));
}

TEST_F(BackupRecord, LastOfSeveralLinesWithItsLineEnd)
{
    record()->appendBackupTime("2024-05-20-23-00-41");
    record()->appendBackupTime("2024-05-21-23-01-05");
    EXPECT_EQ(readFile(), QByteArray("2024-05-20-23-00-41\n2024-05-21-23-01-05\n"));
    EXPECT_EQ(record()->readLastBackupTime(), QString("2024-05-21-23-01-05\n"));
}

TEST_F(BackupRecord, BlankLastLineIsABareLineEnd)
{
    // The last line is the empty one between the two line ends. The result is therefore "\n",
    // neither the time above it nor the empty string that a missing file gives.
    server.writeFile("backupInfo.log", "2024-05-20-23-00-41\n\n");
    EXPECT_EQ(record()->readLastBackupTime(), QString("\n"));
}

TEST_F(BackupRecord, LastLineWithoutLineEndAndWindowsLineEnds)
{
    server.writeFile("backupInfo.log", "2024-05-20-23-00-41\r\n2024-05-21-23-01-05");
    EXPECT_EQ(record()->readLastBackupTime().trimmed(), QString("2024-05-21-23-01-05"));
    server.writeFile("backupInfo.log", "2024-05-20-23-00-41\r\n2024-05-21-23-01-05\r\n");
    EXPECT_EQ(record()->readLastBackupTime().trimmed(), QString("2024-05-21-23-01-05"));
}

TEST_F(BackupRecord, FieldsHoldWhatWasSet)
{
    record()->setBackupTime("07:45");
    record()->setBackupPath("/backups");
    // A negative number of days is kept as it is, not raised to zero.
    record()->setBackupDays(-3);
    EXPECT_EQ(record()->backupTime(), QString("07:45"));
    EXPECT_EQ(record()->backupPath(), QString("/backups"));
    EXPECT_EQ(record()->backupDays(), -3);
}

} // namespace
