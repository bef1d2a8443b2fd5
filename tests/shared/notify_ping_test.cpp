// The pings' URLs, body and transfer: the "/fail" URL of a check, what of a URL a log may show, the JSON
// body, and a POST to a local receiver that answers, that hangs until the transfer is aborted, or that
// is not a web URL at all.

#include "PingReceiver.h"
#include "VarnNotifyPing.h"
#include "WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct UrlCase
{
    const char *label;
    const char *checkUrl;
    VarnPingReport::Kind kind;
    const char *pinged;
    const char *logged;
};

void PrintTo(const UrlCase &c, std::ostream *os)
{
    *os << c.label;
}

class PingUrl : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(PingUrl, FailGoesBelowTheCheckAndTheLogSeesSchemeAndHostOnly)
{
    const UrlCase &c = GetParam();
    EXPECT_EQ(varnping::urlFor(QString::fromLatin1(c.checkUrl), c.kind), QString::fromLatin1(c.pinged));
    EXPECT_EQ(varnping::loggableUrl(QString::fromLatin1(c.pinged)), QString::fromLatin1(c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, PingUrl,
    ::testing::Values(
        UrlCase{"Success", "https://hc-ping.com/5f1c7a0e-0000-4000-8000-00000000abcd",
                VarnPingReport::Success, "https://hc-ping.com/5f1c7a0e-0000-4000-8000-00000000abcd",
                "https://hc-ping.com"},
        UrlCase{"Failure", "https://hc-ping.com/5f1c7a0e-0000-4000-8000-00000000abcd",
                VarnPingReport::Failure, "https://hc-ping.com/5f1c7a0e-0000-4000-8000-00000000abcd/fail",
                "https://hc-ping.com"},
        UrlCase{"OverdueWithTrailingSlash", "http://monitor.lan:8000/ping/abc/", VarnPingReport::Overdue,
                "http://monitor.lan:8000/ping/abc/fail", "http://monitor.lan"},
        UrlCase{"SlugWithQuery", "https://hc.example/ping/key/nightly?create=1", VarnPingReport::Failure,
                "https://hc.example/ping/key/nightly/fail?create=1", "https://hc.example"},
        UrlCase{"Credentials", "https://user:pass@hc.example/ping/x", VarnPingReport::Failure,
                "https://user:pass@hc.example/ping/x/fail", "https://hc.example"},
        UrlCase{"NotAUrl", "no url at all", VarnPingReport::Success, "no url at all", "(an invalid URL)"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(PingBody, CarriesTheOutcomeInUtf8WithExactSizes)
{
    VarnPingReport report;
    report.kind = VarnPingReport::Failure;
    report.backup = QStringLiteral("2024-05-21-23-00-04.bak");
    report.durationSecs = 4711;
    report.sizeBytes = (quint64(1) << 40) + 1; // beyond 32 bits, below 2^53
    report.message = QStringLiteral("Datenträger voll");

    const QByteArray body = varnping::body(report);
    EXPECT_TRUE(body.contains("Datentr\xc3\xa4ger voll")) << body.constData();
    const QJsonObject parsed = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(parsed.value(QStringLiteral("status")).toString(), QStringLiteral("failure"));
    EXPECT_EQ(parsed.value(QStringLiteral("backup")).toString(), report.backup);
    EXPECT_EQ(parsed.value(QStringLiteral("duration_s")).toDouble(), 4711.0);
    EXPECT_EQ(parsed.value(QStringLiteral("size_bytes")).toDouble(), static_cast<double>(report.sizeBytes));
    EXPECT_EQ(parsed.value(QStringLiteral("message")).toString(), report.message);
    EXPECT_TRUE(body.contains("1099511627777")) << body.constData();
}

TEST(PingPost, AnsweredByTheReceiver)
{
    PingReceiver receiver;
    ASSERT_TRUE(receiver.start()) << receiver.errorText().toStdString();
    std::atomic<bool> abort{false};
    QString error;
    ASSERT_TRUE(varnping::post(receiver.url(QStringLiteral("/ping/abc/fail")), "{\"status\":\"failure\"}",
                               abort, error))
        << error.toStdString();
    const QList<QJsonObject> requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(requests.first().value(QStringLiteral("path")).toString(), QStringLiteral("/ping/abc/fail"));
    EXPECT_EQ(requests.first().value(QStringLiteral("body")).toString(),
              QStringLiteral("{\"status\":\"failure\"}"));
}

TEST(PingPost, AnAbortEndsATransferThatGetsNoAnswer)
{
    PingReceiver receiver(PingReceiver::Hangs);
    ASSERT_TRUE(receiver.start()) << receiver.errorText().toStdString();
    std::atomic<bool> abort{false};
    std::thread aborter([&] {
        waitUntil([&] { return !receiver.requests().isEmpty(); }, 10000);
        abort = true;
    });
    QElapsedTimer took;
    took.start();
    QString error;
    EXPECT_FALSE(varnping::post(receiver.url(QStringLiteral("/ping/abc")), "{}", abort, error));
    aborter.join();
    // Far below the 30 s a transfer may take.
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_FALSE(error.isEmpty());
}

TEST(PingPost, OnlyWebUrlsAreAsked)
{
    std::atomic<bool> abort{false};
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
        QString error;
        EXPECT_FALSE(varnping::post(QString::fromLatin1(url), "{}", abort, error)) << url;
        EXPECT_TRUE(error.contains(QStringLiteral("not an http or https URL"))) << error.toStdString();
    }
}

} // namespace
