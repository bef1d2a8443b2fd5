// The news thread of the program: an overdue ping goes to the check's "/fail" with its reason, and the
// program's end does not wait for a receiver that never answers.

#include "PingReceiver.h"
#include "TempServer.h"
#include "VarnBackupNews.h"
#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(BackupNews, OverduePingsFailAndTheEndDoesNotWaitForAHangingReceiver)
{
    PingReceiver receiver(PingReceiver::Hangs);
    ASSERT_TRUE(receiver.start()) << receiver.errorText().toStdString();
    TempServer server;
    server.install();
    server.writeConfig(
        {{QStringLiteral("BackUpParameters/notifyurl"), receiver.url(QStringLiteral("/ping/abc"))}});

    QElapsedTimer ending;
    {
        VarnBackupNews news;
        news.backupsOverdue(3);
        ASSERT_TRUE(waitUntil([&] { return !receiver.requests().isEmpty(); }, 10000));
        ending.start();
    }
    // A short grace, then the transfer is aborted: well below its own 30 s.
    EXPECT_LT(ending.elapsed(), 8000);

    const QJsonObject request = receiver.requests().first();
    EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QStringLiteral("/ping/abc/fail"));
    const QJsonObject body =
        QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
    EXPECT_EQ(body.value(QStringLiteral("status")).toString(), QStringLiteral("overdue"));
    EXPECT_TRUE(body.value(QStringLiteral("message")).toString().contains(QStringLiteral("3 days")));
}

} // namespace
