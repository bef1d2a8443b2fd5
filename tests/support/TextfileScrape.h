#pragma once
// Reads a metrics file the way a monitoring system does: Debian's prometheus-node-exporter with only its
// textfile collector, on a free port of 127.0.0.1, scraped over HTTP.

#include <QMap>
#include <QString>

struct TextfileScrape
{
    bool scraped = false;
    QString error; // why there is no scrape
    QString text;  // the whole answer of /metrics
    QMap<QString, QString>
        values; // the value of each series without labels, and of node_textfile_scrape_error
};

// The node_exporter program, or an empty text when it is not installed.
QString nodeExporterProgram();
// Starts node_exporter on folder, scrapes it once it answers, and stops it.
TextfileScrape scrapeTextfiles(const QString &folder);
