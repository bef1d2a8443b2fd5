// The metrics file: replaced whole through a temporary file beside it, or an error that says why.

#include "VarnBackupMetrics.h"
#include "VarnFileUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(MetricsFile, ReplacesTheFileWholeOrSaysWhyNot)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/varn_backup.prom");
    QString error;
    // Gives the second write an existing file to replace.
    ASSERT_TRUE(writeFileWhole(path, "old 1\n", error)) << error.toStdString();
    VarnBackupFigures figures;
    figures.lastAttemptSucceeded = true;
    // 2^40 + 1 is 1099511627777: too large for 32 bits, and its last digit would be lost if the
    // number were shortened to a rounded form.
    figures.lastAttemptSizeBytes = (quint64(1) << 40) + 1;
    const QByteArray text = varnmetrics::text(figures);
    ASSERT_TRUE(writeFileWhole(path, text, error)) << error.toStdString();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), text);
    EXPECT_TRUE(text.endsWith('\n'));
    // The leading line break ties the match to the start of a line, so a comment line mentioning
    // the metric does not count.
    EXPECT_TRUE(text.contains("\nvarn_backup_last_attempt_size_bytes 1099511627777\n")) << text.constData();
    // Hidden files are listed too, so that a temporary file left under a dotted name would be
    // noticed.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("varn_backup.prom")});

    // Emptied so that any text found afterwards comes from the failing call.
    error.clear();
    EXPECT_FALSE(writeFileWhole(folder.path() + QStringLiteral("/missing/varn_backup.prom"), text, error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
