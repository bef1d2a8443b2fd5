// The real program under strace: a backup's data is flushed before its rename, the rename is flushed
// before the success is recorded, the record line is flushed, and only then do old backups go. Both
// kinds, on a tiny sample server with its clock set by libfaketime and the web service reported active.

#include "FakeSystemd.h"
#include "PrivateBus.h"
#include "RunningProgram.h"
#include "TempServer.h"
#include "TestFiles.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kUnit = QStringLiteral("VarnTomcat.service");
const QString kOldBackup = QStringLiteral("2024-04-20-23-00-00.bak");

struct KindCase
{
    const char *name;
    const char *backupType;
};

void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

// Ends the program that strace (pid) traces; strace then ends too.
void stopTraced(RunningProgram &tracer)
{
    const QString children = readTextFile(QStringLiteral("/proc/%1/task/%1/children").arg(tracer.pid()));
    for (const QString &child : children.split(' ', Qt::SkipEmptyParts))
        ::kill(child.toInt(), SIGKILL);
    if (!tracer.waitForExit(10000))
        tracer.kill();
}

// The index of the first trace line at or after from that matches pattern; -1 when there is none.
int lineOf(const QStringList &trace, const QString &pattern, int from = 0)
{
    const QRegularExpression expression(pattern);
    for (int i = qMax(from, 0); i < trace.size(); ++i) {
        if (expression.match(trace.at(i)).hasMatch())
            return i;
    }
    return -1;
}

class TracedBackup : public ::testing::TestWithParam<KindCase>
{
};

TEST_P(TracedBackup, FlushRenameFlushRecordFlushThenRetention)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty() || fakeTimeLibrary().isEmpty())
        GTEST_SKIP() << "needs strace and libfaketime";
    TempServer server;
    server.makeTree({QStringLiteral("VarnServerDB.db"), QStringLiteral("ocr/page1.txt"),
                     QStringLiteral("report/r.txt"), QStringLiteral("Log/")});
    const QString backups = server.root() + QStringLiteral("/backups");
    server.writeConfig(
        {{QStringLiteral("BackUpParameters/backuppath"), backups},
         {QStringLiteral("BackUpParameters/backuptime"), QStringLiteral("23:00")},
         {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("20")},
         {QStringLiteral("BackupAndRestoreOption/BackupType"), QString::fromLatin1(GetParam().backupType)}});
    // The last success three days back starts a backup at once; the old backup is past the 20 days.
    server.writeFile(QStringLiteral("backupInfo.log"), "2024-05-18-23-00-04\n");
    makeTreeIn(backups, {kOldBackup + QStringLiteral("/ocr/page1.txt")});
    PrivateBus bus;
    FakeSystemd systemd(bus.address());
    systemd.setUnitState(kUnit, QStringLiteral("active"));
    ASSERT_TRUE(bus.isRunning()) << bus.errorText().toStdString();
    ASSERT_TRUE(systemd.start()) << systemd.errorText().toStdString();

    const QString traceFile = server.root() + QStringLiteral("/trace.txt");
    ProgramOptions options;
    options.fakeStart = QStringLiteral("2024-05-21 12:00:00");
    options.systemBusAddress = bus.address();
    options.program = strace;
    options.arguments =
        QStringList{QStringLiteral("-f"),
                    QStringLiteral("-qq"),
                    QStringLiteral("-y"),
                    QStringLiteral("-o"),
                    traceFile,
                    QStringLiteral("-e"),
                    QStringLiteral("trace=fsync,fdatasync,syncfs,fadvise64,openat,rename,renameat,renameat2,"
                                   "write,unlink,unlinkat,rmdir"),
                    programUnderTest()};
    RunningProgram program(server, options);
    ASSERT_TRUE(program.start());
    // Gone whole: a folder leaves its name first and is then removed under "<name>.removing".
    const auto oldBackupGone = [&] {
        const QString old = backups + QLatin1Char('/') + kOldBackup;
        return !QFileInfo::exists(old) && !QFileInfo::exists(old + QStringLiteral(".removing"));
    };
    const bool done = waitUntil(oldBackupGone, 90000);
    stopTraced(program);
    ASSERT_TRUE(done)
        << readTextFile(server.path(QStringLiteral("Log/AutoBackupLog2024-05-21.log"))).toStdString();

    const QStringList made = QDir(backups).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1) << made.join(' ').toStdString();
    const QString backup = QRegularExpression::escape(backups + QLatin1Char('/') + made.first());
    const QString folder = QRegularExpression::escape(backups);
    const QString record = QRegularExpression::escape(server.path(QStringLiteral("backupInfo.log")));
    const QStringList trace = readTextFile(traceFile).split('\n');

    // The data: one syncfs of the folder backup's file system, or the archive flushed, its pages dropped
    // and read back from the device.
    int step = -1;
    if (QString::fromLatin1(GetParam().backupType) == QLatin1String("2")) {
        // The summary is written under the unfinished name and flushed with the rest: a backup stopped
        // before its rename leaves no summary under a backup's name.
        const int summary = lineOf(
            trace, QStringLiteral("openat\\(.*\"%1\\.unfinished/\\.varn-summary\", O_WRONLY").arg(backup));
        step = lineOf(trace, QStringLiteral("syncfs\\(\\d+<%1\\.unfinished>").arg(backup));
        EXPECT_GE(step, 0) << "no syncfs of the unfinished folder backup";
        EXPECT_GE(summary, 0) << "no summary written under the unfinished name";
        EXPECT_LT(summary, step) << "the summary is written after the flush";
    } else {
        step = lineOf(trace, QStringLiteral("fdatasync\\(\\d+<%1\\.unfinished>").arg(backup));
        EXPECT_GE(step, 0) << "no fdatasync of the unfinished archive";
        step = lineOf(trace,
                      QStringLiteral("fadvise64\\(\\d+<%1\\.unfinished>.*POSIX_FADV_DONTNEED").arg(backup),
                      step);
        EXPECT_GE(step, 0) << "its cached pages are not dropped after the flush";
        step = lineOf(trace, QStringLiteral("openat\\(.*\"%1\\.unfinished\", O_RDONLY").arg(backup), step);
        EXPECT_GE(step, 0) << "no read-back after the pages were dropped";
    }
    const QStringList laterSteps = {
        QStringLiteral("rename(at2?)?\\(.*\"%1\\.unfinished\", .*\"%1\"").arg(backup),
        QStringLiteral("fsync\\(\\d+<%1>\\)").arg(folder),
        QStringLiteral("write\\(\\d+<%1>, \"2024-05-21-12-").arg(record),
        QStringLiteral("fdatasync\\(\\d+<%1>\\)").arg(record),
        QStringLiteral("(unlink|unlinkat|rmdir)\\(.*%1").arg(QRegularExpression::escape(kOldBackup)),
    };
    for (const QString &pattern : laterSteps) {
        if (step < 0)
            break;
        const int next = lineOf(trace, pattern, step);
        EXPECT_GT(next, step) << "not found after line " << step + 1 << ": " << pattern.toStdString();
        step = next;
    }
    // Nothing of the old backup went before the record line was flushed.
    const int recordFlushed = lineOf(trace, QStringLiteral("fdatasync\\(\\d+<%1>\\)").arg(record));
    EXPECT_GT(
        lineOf(trace,
               QStringLiteral("(unlink|unlinkat|rmdir)\\(.*%1").arg(QRegularExpression::escape(kOldBackup))),
        recordFlushed);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TracedBackup,
                         ::testing::Values(KindCase{"Folder", "2"}, KindCase{"Archive", "1"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
