// The real program tells a local monitoring stand-in how its backups go: a ping to the check's URL (or
// its "/fail") with the outcome as JSON, over HTTP or HTTPS with a test CA, and a metrics file that
// Debian's node_exporter reads. A receiver that is away, hangs or shows an untrusted certificate never
// holds up a backup, and the check's secret never reaches the log.

#include "PingReceiver.h"
#include "ProgramProbe.h"
#include "RunningProgram.h"
#include "TempServer.h"
#include "TextfileScrape.h"
#include "VarnFileUtils.h"
#include "WaitUntil.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A healthchecks-style check URL: its UUID is the secret that lets anyone ping the check.
const QString kCheckUuid = QStringLiteral("0f6e2d1a-5b7c-4e8f-9a3d-2c1b0e9f8a7d");
const QString kCheckPath = QStringLiteral("/ping/") + kCheckUuid;
const QString kUser = QStringLiteral("watcher");
const QString kPassword = QStringLiteral("s3cr3t-word");
constexpr int kBackupMs = 60000;

// A small server whose last success is days old, so that the program backs up at once after its start,
// and its metrics file in a folder of its own.
class NewsServer
{
public:
    explicit NewsServer(const QString &notifyUrl, const QString &backupFolder = QString())
    {
        server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("ocr/page1.txt"),
                         QStringLiteral("report/r.txt"), QStringLiteral("Log/")});
        QDir().mkpath(metricsFolder());
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"),
                             backupFolder.isEmpty() ? backups() : backupFolder},
                            {QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("23:00")},
                            {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("20")},
                            {QStringLiteral("BackUpParameters/notifyurl"), notifyUrl},
                            {QStringLiteral("BackUpParameters/metricsfile"), metricsFile()}});
        server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
    }
    QString backups() const { return server.root() + QStringLiteral("/backups"); }
    QString metricsFolder() const { return server.root() + QStringLiteral("/textfiles"); }
    QString metricsFile() const { return metricsFolder() + QStringLiteral("/varn_backup.prom"); }
    QStringList recordLines() const
    {
        return readTextFile(server.path(QStringLiteral("backupInfo.log"))).split('\n', Qt::SkipEmptyParts);
    }
    QString log() const { return programLog(server); }

    TempServer server;
};

ProgramOptions onBus(const ServiceBus &services, const QString &caBundle = QString())
{
    ProgramOptions options;
    options.systemBusAddress = services.address();
    if (!caBundle.isEmpty())
        options.extra.insert(QStringLiteral("CURL_CA_BUNDLE"), caBundle);
    return options;
}

QString withCredentials(const QString &url)
{
    QUrl withUser(url);
    withUser.setUserName(kUser);
    withUser.setPassword(kPassword);
    return withUser.toString();
}

void expectNoSecretIn(const QString &log)
{
    for (const QString &secret : {kCheckUuid, kPassword, kUser})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << " in:\n" << log.toStdString();
}

QJsonObject bodyOf(const QJsonObject &request)
{
    return QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
}

qint64 unixSecondsOf(const QString &recordLine)
{
    return QDateTime::fromString(recordLine, QStringLiteral("yyyy-MM-dd-hh-mm-ss")).toSecsSinceEpoch();
}

// The metrics as node_exporter serves them: its textfile collector found no fault in the file.
TextfileScrape scrapeOf(const NewsServer &sample)
{
    TextfileScrape scrape = scrapeTextfiles(sample.metricsFolder());
    EXPECT_TRUE(scrape.scraped) << scrape.error.toStdString();
    EXPECT_EQ(scrape.values.value(QStringLiteral("node_textfile_scrape_error")), QStringLiteral("0"))
        << scrape.text.toStdString();
    return scrape;
}

double valueOf(const TextfileScrape &scrape, const char *name)
{
    const QString value = scrape.values.value(QString::fromLatin1(name));
    EXPECT_FALSE(value.isEmpty()) << name << " is missing:\n" << scrape.text.toStdString();
    return value.toDouble();
}

class ProgramNews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (nodeExporterProgram().isEmpty())
            GTEST_SKIP() << "prometheus-node-exporter is not installed";
        ASSERT_TRUE(services.isReady()) << services.errorText().toStdString();
        QString error;
        ASSERT_TRUE(makeTestCertificates(certificateFolder.path(), certificates, error))
            << error.toStdString();
    }

    ServiceBus services;
    QTemporaryDir certificateFolder;
    TestCertificates certificates;
};

TEST_F(ProgramNews, ASuccessPingsTheCheckOverHttpsAndTheMetricsSayIt)
{
    PingReceiver receiver(PingReceiver::Answers, &certificates);
    ASSERT_TRUE(receiver.start()) << receiver.errorText().toStdString();
    NewsServer sample(withCredentials(receiver.url(kCheckPath)));
    RunningProgram program(sample.server, onBus(services, certificates.caFile));
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return !receiver.requests().isEmpty(); }, kBackupMs))
        << sample.log().toStdString();
    const QStringList backups = backupsIn(sample.backups());
    ASSERT_EQ(backups.size(), 1);
    ASSERT_EQ(sample.recordLines().size(), 2);
    const QJsonObject request = receiver.requests().first();
    EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(request.value(QStringLiteral("path")).toString(), kCheckPath);
    EXPECT_TRUE(request.value(QStringLiteral("content_type"))
                    .toString()
                    .startsWith(QStringLiteral("application/json")));
    const QJsonObject body = bodyOf(request);
    const quint64 size = getBackupSize(sample.backups() + QLatin1Char('/') + backups.first());
    ASSERT_GT(size, 0u);
    EXPECT_EQ(body.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
    EXPECT_EQ(body.value(QStringLiteral("backup")).toString(), backups.first());
    EXPECT_EQ(body.value(QStringLiteral("size_bytes")).toDouble(), static_cast<double>(size));
    const double duration = body.value(QStringLiteral("duration_s")).toDouble(-1);
    EXPECT_GE(duration, 0);
    EXPECT_LT(duration, 60);
    EXPECT_FALSE(body.value(QStringLiteral("message")).toString().isEmpty());

    const TextfileScrape scrape = scrapeOf(sample);
    EXPECT_EQ(valueOf(scrape, "varn_backup_last_attempt_success"), 1);
    EXPECT_EQ(valueOf(scrape, "varn_backup_last_success_timestamp_seconds"),
              static_cast<double>(unixSecondsOf(sample.recordLines().last())));
    EXPECT_EQ(valueOf(scrape, "varn_backup_last_attempt_size_bytes"), static_cast<double>(size));
    EXPECT_GE(valueOf(scrape, "varn_backup_last_attempt_end_timestamp_seconds"),
              static_cast<double>(unixSecondsOf(sample.recordLines().last())));
    EXPECT_EQ(valueOf(scrape, "varn_backup_last_attempt_duration_seconds"), duration);
    EXPECT_GT(valueOf(scrape, "varn_backup_folder_free_bytes"), 0);
    EXPECT_EQ(valueOf(scrape, "varn_backup_offsite_lag_days"), 0);
    EXPECT_TRUE(readTextFile(sample.metricsFile()).endsWith('\n'));
    // Only the finished file is in the folder: the temporary one was renamed.
    EXPECT_EQ(QDir(sample.metricsFolder()).entryList(QDir::Files),
              QStringList{QStringLiteral("varn_backup.prom")});

    EXPECT_EQ(receiver.requests().size(), 1);
    expectNoSecretIn(sample.log());
}

TEST_F(ProgramNews, AFailedAttemptPingsFailAndTheMetricsSayIt)
{
    PingReceiver receiver;
    ASSERT_TRUE(receiver.start()) << receiver.errorText().toStdString();
    // A backup folder below a file can never be made.
    QTemporaryDir elsewhere;
    const QString aFile = elsewhere.path() + QStringLiteral("/a-file");
    ASSERT_TRUE(QFile(aFile).open(QIODevice::WriteOnly));
    NewsServer sample(receiver.url(kCheckPath), aFile + QStringLiteral("/backups"));
    RunningProgram program(sample.server, onBus(services));
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return !receiver.requests().isEmpty(); }, kBackupMs))
        << sample.log().toStdString();
    const QJsonObject request = receiver.requests().first();
    EXPECT_EQ(request.value(QStringLiteral("path")).toString(), kCheckPath + QStringLiteral("/fail"));
    const QJsonObject body = bodyOf(request);
    EXPECT_EQ(body.value(QStringLiteral("status")).toString(), QStringLiteral("failure"));
    EXPECT_EQ(body.value(QStringLiteral("size_bytes")).toDouble(-1), 0);
    // The ping says what failed, in the words of the log.
    const QString reason = QStringLiteral("%1 above it is not a folder").arg(aFile);
    EXPECT_TRUE(body.value(QStringLiteral("message")).toString().contains(reason))
        << body.value(QStringLiteral("message")).toString().toStdString();
    EXPECT_TRUE(sample.log().contains(reason)) << sample.log().toStdString();
    // So do the metrics file and the tool's status.
    ASSERT_TRUE(waitUntil([&] { return readTextFile(sample.metricsFile()).contains(reason); }, 10000))
        << readTextFile(sample.metricsFile()).toStdString();
    QProcess status;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARN_REGISTRY_FILE"), sample.server.registryFile());
    status.setProcessEnvironment(env);
    status.start(QStringLiteral(VARN_TOOL_PATH), {QStringLiteral("status")});
    ASSERT_TRUE(status.waitForFinished(60000));
    const QString shown = QString::fromUtf8(status.readAllStandardOutput());
    EXPECT_TRUE(shown.contains(QStringLiteral(", failed: ")) && shown.contains(reason))
        << shown.toStdString();

    const TextfileScrape scrape = scrapeOf(sample);
    EXPECT_EQ(valueOf(scrape, "varn_backup_last_attempt_success"), 0);
    // The last success is still the one the record holds.
    EXPECT_EQ(valueOf(scrape, "varn_backup_last_success_timestamp_seconds"),
              static_cast<double>(unixSecondsOf(QStringLiteral("2024-05-18-23-00-04"))));
    EXPECT_EQ(valueOf(scrape, "varn_backup_last_attempt_size_bytes"), 0);
    expectNoSecretIn(sample.log());
}

// A ping that cannot go through: the backup is made and recorded as ever, and the log says why.
struct BlockedCase
{
    const char *label;
    PingReceiver::Answer answer;
    bool tls;
    bool receiverRuns;
    const char *logged; // in the log's reason once the first try has failed
};

void PrintTo(const BlockedCase &c, std::ostream *os)
{
    *os << c.label;
}

class BlockedPing : public ProgramNews, public ::testing::WithParamInterface<BlockedCase>
{
};

TEST_P(BlockedPing, TheBackupGoesOnAndTheLogSaysWhy)
{
    const BlockedCase &blocked = GetParam();
    PingReceiver receiver(blocked.answer, blocked.tls ? &certificates : nullptr);
    QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(freeLocalPort()).arg(kCheckPath);
    if (blocked.receiverRuns) {
        ASSERT_TRUE(receiver.start()) << receiver.errorText().toStdString();
        url = receiver.url(kCheckPath);
    }
    NewsServer sample(withCredentials(url));
    // No CA for the program: an HTTPS receiver's certificate is not one the system trusts.
    RunningProgram program(sample.server, onBus(services));
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(waitUntil([&] { return sample.recordLines().size() == 2; }, kBackupMs))
        << sample.log().toStdString();
    EXPECT_LT(sinceStart.elapsed(), 30000);
    EXPECT_EQ(backupsIn(sample.backups()).size(), 1);
    // The metrics come before the ping, which cannot hold them up.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(sample.metricsFile()); }, 10000));

    if (blocked.answer == PingReceiver::Hangs) {
        // The request is in and its answer never comes: everything else is done while the ping waits.
        ASSERT_TRUE(waitUntil([&] { return !receiver.requests().isEmpty(); }, 10000));
        EXPECT_FALSE(sample.log().contains(QStringLiteral("The ping to")));
    }
    // A hanging ping ends at its time limit (30 s); the others fail at once.
    const QString failed = QStringLiteral("The ping to %1://127.0.0.1 failed: ")
                               .arg(blocked.tls ? QStringLiteral("https") : QStringLiteral("http"));
    ASSERT_TRUE(waitUntil([&] { return sample.log().contains(failed); }, 60000))
        << sample.log().toStdString();
    const QString log = sample.log();
    const QString reason = log.mid(log.indexOf(failed) + failed.size()).section('\n', 0, 0);
    EXPECT_TRUE(reason.contains(QString::fromLatin1(blocked.logged), Qt::CaseInsensitive))
        << reason.toStdString();
    if (blocked.answer != PingReceiver::Hangs) {
        // One retry after a pause, then it is given up.
        ASSERT_TRUE(waitUntil([&] { return sample.log().contains(QStringLiteral("failed again")); }, 30000))
            << sample.log().toStdString();
        EXPECT_TRUE(receiver.requests().isEmpty());
    }
    EXPECT_TRUE(program.isRunning());
    expectNoSecretIn(sample.log());
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, BlockedPing,
    ::testing::Values(BlockedCase{"Away", PingReceiver::Answers, false, false, "connect"},
                      BlockedCase{"UntrustedCertificate", PingReceiver::Answers, true, true, "certificate"},
                      BlockedCase{"Hanging", PingReceiver::Hangs, false, true, "timed out"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
