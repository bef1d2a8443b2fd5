/*
 * Keeps a small table of English texts with their German counterparts and turns it into a compiled
 * Qt translation. The table is written out as a .ts file, which lrelease then compiles to the .qm
 * whose path is returned. Tests can compare against the same table that the translation was built
 * from.
 */
#include "TestTranslation.h"

#include <QFile>
#include <QLibraryInfo>
#include <QList>
#include <QProcess>

const QList<GermanText> &germanTexts()
{
    // The escapes are UTF-8 bytes, as the .ts header declares, because the texts reach the file
    // unconverted.
    static const QList<GermanText> texts = {
        {"Backup failed", "Sicherung fehlgeschlagen"},
        {"No enough space on the disk. Please select again.",
         "Nicht genug Platz auf dem Datentr\xc3\xa4ger. Bitte erneut w\xc3\xa4hlen."},
        {"No read or write permission to the disk. Please select again.",
         "Keine Lese- oder Schreibrechte auf dem Datentr\xc3\xa4ger. Bitte erneut w\xc3\xa4hlen."},
        {"The backup folder could not be created. Please select again.",
         "Der Sicherungsordner konnte nicht angelegt werden. Bitte erneut w\xc3\xa4hlen."},
    };
    return texts;
}

QString buildGermanTranslation(const QString &folder, const QString &fileName, QString *error)
{
    const QString tsPath = folder + QStringLiteral("/german.ts");
    QFile ts(tsPath);
    if (!ts.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + tsPath;
        return QString();
    }
    // Qt looks a translation up by context and source text together, so the context name has to be
    // the one the program translates under.
    ts.write(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de_DE\">\n"
        "<context>\n<name>VarnServerAutoBackup</name>\n");
    for (const GermanText &text : germanTexts()) {
        ts.write(QByteArray("<message><source>") + text.source + "</source><translation>" + text.german +
                 "</translation></message>\n");
    }
    ts.write("</context>\n</TS>\n");
    // Closing flushes the buffered text; lrelease reads the file from another process and could
    // find it incomplete otherwise.
    ts.close();

    const QString qmPath = folder + QLatin1Char('/') + fileName;
    QProcess lrelease;
    lrelease.setProcessChannelMode(QProcess::MergedChannels);
    lrelease.start(QLibraryInfo::location(QLibraryInfo::BinariesPath) + QStringLiteral("/lrelease"),
                   {QStringLiteral("-silent"), tsPath, QStringLiteral("-qm"), qmPath});
    // waitForFinished is also false when lrelease could not be started; there is no output then,
    // and errorString gives the reason.
    if (!lrelease.waitForFinished(30000) || lrelease.exitStatus() != QProcess::NormalExit ||
        lrelease.exitCode() != 0 || !QFile::exists(qmPath)) {
        *error = QStringLiteral("lrelease failed: ") + QString::fromLocal8Bit(lrelease.readAll()) +
                 lrelease.errorString();
        return QString();
    }
    return qmPath;
}
