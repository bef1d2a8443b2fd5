// backupInfo.log: the record of successful backups that the next start reads.

#include "CapturedMessages.h"
#include "DurableCalls.h"
#include "TempServer.h"
#include "Unprivileged.h"
#include "VarnBackupInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class BackupRecord : public ::testing::Test
{
protected:
    void SetUp() override { server.install(); }
    QString recordFile() const { return server.path("backupInfo.log"); }
    VarnBackupInfo *record() const { return VarnBackupInfo::getInstance(); }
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
    EXPECT_EQ(record()->readLastBackupTime(), QString("2024-05-21-23-00-41\n"));
}

// The line is on the device before the success counts; so is the name of a record made by the append.
TEST_F(BackupRecord, EachAppendFlushesTheRecordAndTheFirstItsFolder)
{
    const QString flushRecord = QStringLiteral("flushFile ") + recordFile();
    {
        DurableCalls durable;
        EXPECT_TRUE(record()->appendBackupTime("2024-05-20-23-00-41"));
        EXPECT_EQ(durable.calls(),
                  QStringList({flushRecord, QStringLiteral("flushFolder ") + server.serverPath()}));
    }
    DurableCalls durable;
    EXPECT_TRUE(record()->appendBackupTime("2024-05-21-23-00-41"));
    EXPECT_EQ(durable.calls(), QStringList({flushRecord}));
}

TEST_F(BackupRecord, ARecordThatCannotBeFlushedIsReported)
{
    DurableCalls durable([](platform::DurableCall, const QString &) { return true; });
    CapturedMessages messages;
    EXPECT_FALSE(record()->appendBackupTime("2024-05-21-23-00-07"));
    EXPECT_TRUE(messages.all().join('\n').contains(" cannot be written: Input/output error"))
        << messages.all().join('\n').toStdString();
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

// The record is read from its end: lines before the last, however many, play no part, and a last line
// longer than any block read at once comes whole.
TEST_F(BackupRecord, LastLineOfALargeRecord)
{
    QByteArray many;
    for (int day = 0; day < 3000; ++day)
        many += "2019-01-01-23-00-00\n";
    server.writeFile("backupInfo.log", many + "2024-05-21-23-01-05\n");
    EXPECT_EQ(record()->readLastBackupTime(), QString("2024-05-21-23-01-05\n"));

    const QByteArray longLine(100000, 'x');
    server.writeFile("backupInfo.log", many + longLine);
    EXPECT_EQ(record()->readLastBackupTime(), QString::fromLatin1(longLine));
    server.writeFile("backupInfo.log", longLine + "\n");
    EXPECT_EQ(record()->readLastBackupTime(), QString::fromLatin1(longLine + "\n"));
}

// A last line without line end (written by hand, or cut short) must not swallow the next success.
TEST_F(BackupRecord, AppendStartsANewLineAfterALastLineWithoutLineEnd)
{
    server.writeFile("backupInfo.log", "2024-05-20-23-00-00");
    EXPECT_TRUE(record()->appendBackupTime("2024-05-21-23-00-00"));
    EXPECT_EQ(readFile(), QByteArray("2024-05-20-23-00-00\n2024-05-21-23-00-00\n"));
    EXPECT_EQ(record()->lastSuccess(), QDateTime(QDate(2024, 5, 21), QTime(23, 0, 0)));
}

// A record that cannot be written: the error is logged, and the success is still known to this process
// (the guard of the planned minute reads it), for this server only.
TEST_F(BackupRecord, ARecordThatCannotBeWrittenKeepsTheSuccessInMemory)
{
    ASSERT_TRUE(QDir().mkpath(recordFile())); // a folder in the record's place
    CapturedMessages messages;
    EXPECT_FALSE(record()->appendBackupTime("2024-05-21-23-00-07"));
    EXPECT_TRUE(
        messages.all().join('\n').contains("The backup record " + recordFile() + " cannot be written"))
        << messages.all().join('\n').toStdString();
    EXPECT_EQ(record()->lastSuccess(), QDateTime(QDate(2024, 5, 21), QTime(23, 0, 7)));

    TempServer other;
    other.install();
    EXPECT_FALSE(record()->lastSuccess().isValid());
}

TEST(BackupRecordReadOnly, AReadOnlyRecordIsReportedAndRemembered)
{
    RUN_AS_UNPRIVILEGED();
    if (runningAsRoot())
        GTEST_SKIP() << "root may write to a read-only file";
    TempServer server;
    server.install();
    server.writeFile("backupInfo.log", "2024-05-20-23-00-00\n");
    const QString path = server.path("backupInfo.log");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    CapturedMessages messages;
    EXPECT_FALSE(VarnBackupInfo::getInstance()->appendBackupTime("2024-05-21-23-00-07"));
    EXPECT_TRUE(messages.all().join('\n').contains("cannot be written"));
    EXPECT_EQ(VarnBackupInfo::getInstance()->lastSuccess(), QDateTime(QDate(2024, 5, 21), QTime(23, 0, 7)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("2024-05-20-23-00-00\n"));
}

TEST_F(BackupRecord, FieldsHoldWhatWasSet)
{
    record()->setBackupTime("07:45");
    record()->setBackupPath("/backups");
    record()->setBackupDays(-3);
    EXPECT_EQ(record()->backupTime(), QString("07:45"));
    EXPECT_EQ(record()->backupPath(), QString("/backups"));
    EXPECT_EQ(record()->backupDays(), -3);
}

} // namespace
