// The program's channel for a backup now, over a real local socket: what it answers to a request it
// cannot take, that it takes one request at a time, and that its folder is closed to other accounts. The
// scheduler is not started here, so a request that is taken waits and no backup is made.

#include "TempServer.h"
#include "VarnBackupRequest.h"
#include "VarnBackupRequests.h"
#include "VarnBackupTaskManagerThread.h"
#include "WaitUntil.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using varnbackuprequest::Answer;
using varnbackuprequest::Result;

class BackupRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.install();
        requests = std::make_unique<VarnBackupRequests>(&scheduler);
        ASSERT_TRUE(requests->listen());
    }

    // Connects and writes line; the connection stays open.
    std::unique_ptr<QLocalSocket> send(const QByteArray &line)
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(varnbackuprequest::channelName());
        EXPECT_TRUE(socket->waitForConnected(5000)) << socket->errorString().toStdString();
        socket->write(line);
        socket->flush();
        return socket;
    }
    // The program's answer on socket, or nullopt when none came within waitMs.
    std::optional<Answer> answerOn(QLocalSocket &socket, int waitMs = 5000)
    {
        std::optional<Answer> told;
        waitUntil(
            [&] {
                while (socket.canReadLine()) {
                    QString progress;
                    Answer answer;
                    if (varnbackuprequest::readLine(socket.readLine(), progress, answer))
                        told = answer;
                }
                return told.has_value();
            },
            waitMs);
        return told;
    }

    TempServer server;
    VarnBackupTaskManagerThread scheduler;
    std::unique_ptr<VarnBackupRequests> requests;
};

struct BadRequestCase
{
    const char *label;
    QByteArray line;
};

class BackupRequestLines : public BackupRequests, public ::testing::WithParamInterface<BadRequestCase>
{
};

TEST_P(BackupRequestLines, AreRefusedAndNothingIsAskedFor)
{
    std::unique_ptr<QLocalSocket> asker = send(GetParam().line);
    const std::optional<Answer> answer = answerOn(*asker);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result, Result::BadRequest) << answer->reason.toStdString();
    EXPECT_TRUE(answer->backup.isEmpty());
    // No backup waits for the scheduler: a proper request is still taken.
    EXPECT_TRUE(scheduler.requestBackup(QString()));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BackupRequestLines,
    ::testing::Values(BadRequestCase{"NotJson", "back me up\n"},
                      BadRequestCase{"AnotherRequest", "{\"request\":\"restore\",\"kind\":\"folder\"}\n"},
                      BadRequestCase{"UnknownKind",
                                     "{\"request\":\"backup\",\"kind\":\"../../etc/passwd\"}\n"},
                      BadRequestCase{"KindNotText", "{\"request\":\"backup\",\"kind\":2}\n"},
                      BadRequestCase{"EndlessLine", QByteArray(8192, 'x')}),
    [](const ::testing::TestParamInfo<BadRequestCase> &info) { return std::string(info.param.label); });

// One asked-for backup at a time: while one waits to begin (or runs), the next asker is told "busy" at
// once, and the first one still waits for its own.
TEST_F(BackupRequests, ASecondRequestWhileOneIsUnderWayIsBusy)
{
    std::unique_ptr<QLocalSocket> first = send(varnbackuprequest::requestLine(QStringLiteral("archive")));
    ASSERT_FALSE(answerOn(*first, 500).has_value()) << "the first request waits for the scheduler";
    std::unique_ptr<QLocalSocket> second = send(varnbackuprequest::requestLine(QString()));
    const std::optional<Answer> answer = answerOn(*second);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result, Result::Busy);
    EXPECT_EQ(first->state(), QLocalSocket::ConnectedState);
    EXPECT_FALSE(scheduler.requestBackup(QString()));
}

TEST_F(BackupRequests, TheChannelsFolderIsClosedToOtherAccounts)
{
    const QFileInfo folder(varnbackuprequest::channelFolder());
    ASSERT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                   QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
}

} // namespace
