/*
 * Runs a node_exporter on a folder of metrics files and reads its answer back over HTTP with curl.
 * scrapeTextfiles starts the exporter on a free port, repeats fetch until it succeeds or time runs
 * out, stops the exporter and then picks the wanted series out of the text. Without an answer the
 * text stays empty, and so do the values.
 */
#include "TextfileScrape.h"

#include "HelperProcess.h"
#include "PingReceiver.h"
#include "WaitUntil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

bool fetch(const QString &url, QString &text)
{
    QProcess curl;
    // With -f curl exits non-zero on an HTTP error, so an error page is not taken for metrics. Its
    // own limit of 5 seconds lies below the 10 seconds waited for it.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("--max-time"), QStringLiteral("5"), url});
    if (!curl.waitForFinished(10000) || curl.exitCode() != 0)
        return false;
    text = QString::fromUtf8(curl.readAllStandardOutput());
    return true;
}

} // namespace

QString nodeExporterProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
}

TextfileScrape scrapeTextfiles(const QString &folder)
{
    TextfileScrape scrape;
    const int port = freeLocalPort();
    QProcess exporter;
    exporter.setProcessChannelMode(QProcess::MergedChannels);
    exporter.start(nodeExporterProgram(),
                   {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port),
                    QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
                    QStringLiteral("--collector.textfile.directory=") + folder});
    exporter.waitForStarted(10000);
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    scrape.scraped = waitUntil([&] { return fetch(url, scrape.text); }, 15000, 200);
    if (!scrape.scraped)
        scrape.error =
            QStringLiteral("node_exporter did not answer: ") + QString::fromLocal8Bit(exporter.readAll());
    stopProcess(exporter);
    for (const QString &line : scrape.text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        // A line "varn_backup_files 12" would give the key varn_backup_files with the value "12";
        // the value stays text, just as the exporter printed it.
        const QString name = line.section(' ', 0, 0);
        if (name.startsWith(QStringLiteral("varn_backup_")) ||
            name == QStringLiteral("node_textfile_scrape_error"))
            scrape.values.insert(name, line.section(' ', 1, 1));
    }
    return scrape;
}
