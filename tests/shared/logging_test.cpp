// The program's log: set-up once, line layout, levels, non-ASCII text and the size roll-over.
// The logger is process-wide and set up once, so each case runs in a child process of its own.

#include "VarnServerSettingLog.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <log4cplus/logger.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs body in a fresh process; body signals failure by a non-zero exit.
void inFreshProcess(const std::function<int()> &body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
}

class Logging : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString logFile = dir.path() + "/Log/AutoBackupLog2024-05-21.log";
    void SetUp() override { QDir().mkpath(dir.path() + "/Log"); }
};

TEST_F(Logging, SecondSetUpChangesNothing)
{
    inFreshProcess([&] {
        const bool first = VarnServerSettingLog::initLog(logFile.toUtf8(), 0);
        const bool second = VarnServerSettingLog::initLog((dir.path() + "/other.log").toUtf8(), 40000);
        VARN_LOG_INFO("once");
        const bool oneAppender = VarnServerSettingLog::logger()->getAllAppenders().size() == 1;
        const bool oneLine = readAll(logFile).count("once") == 1;
        return first && second && oneAppender && oneLine && !QFileInfo::exists(dir.path() + "/other.log") ? 0
                                                                                                          : 1;
    });
}

TEST_F(Logging, NothingIsWrittenBeforeSetUp)
{
    inFreshProcess([&] {
        VARN_LOG_INFO("too early");
        VarnServerSettingLog::logError("too early as well");
        const bool wasInited = VarnServerSettingLog::isLogInited();
        VarnServerSettingLog::initLog(logFile.toUtf8(), 0);
        return !wasInited && !readAll(logFile).contains("too early") ? 0 : 1;
    });
}

TEST_F(Logging, LineLayoutLevelsAndEmptyMessage)
{
    inFreshProcess([&] {
        VarnServerSettingLog::initLog(logFile.toUtf8(), 0);
        VARN_LOG_INFO("hello");
        VARN_LOG_ERROR("broken");
        VARN_LOG_INFO("");
        VarnServerSettingLog::logDebug("debug text");
        VarnServerSettingLog::logWarn("warn text");
        VarnServerSettingLog::logFatal("fatal text");
        const QString text = readAll(logFile);
        const QString stamp =
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}-\[tests/shared/logging_test\.cpp:\d+\] )";
        const QRegularExpression expected(
            "^" + stamp + "INFO hello \n" + stamp + "ERROR broken \n" + stamp + "INFO  \n" +
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}-\[src/shared/VarnServerSettingLog\.cpp:\d+\] DEBUG debug text \n)" +
            R"(.*WARN warn text \n.*FATAL fatal text \n$)");
        if (!expected.match(text).hasMatch()) {
            fprintf(stderr, "log was:\n%s\n", qPrintable(text));
            return 1;
        }
        return 0;
    });
}

TEST_F(Logging, LevelFiltersLowerLevels)
{
    inFreshProcess([&] {
        VarnServerSettingLog::initLog(logFile.toUtf8(), 40000);
        VARN_LOG_INFO("info is filtered");
        VARN_LOG_ERROR("error passes");
        const QString text = readAll(logFile);
        return !text.contains("info is filtered") && text.contains("error passes") ? 0 : 1;
    });
}

TEST_F(Logging, NonAsciiTextReadsCorrectlyInTheFile)
{
    const QString folder = dir.path() + QString::fromUtf8("/Sicherung ü");
    QDir().mkpath(folder + "/Log");
    const QString nonAsciiLog = folder + "/Log/AutoBackupLog2024-05-21.log";
    inFreshProcess([&] {
        VarnServerSettingLog::initLog(nonAsciiLog.toUtf8(), 0);
        VARN_LOG_INFO(QString::fromUtf8("Copy Path is /srv/Sicherung ü/备份"));
        return readAll(nonAsciiLog).contains(QString::fromUtf8("Copy Path is /srv/Sicherung ü/备份 \n")) ? 0
                                                                                                         : 1;
    });
}

TEST_F(Logging, MissingLogFolderLosesLinesButRunsOn)
{
    const QString noFolder = dir.path() + "/NoLog/AutoBackupLog2024-05-21.log";
    inFreshProcess([&] {
        const bool inited = VarnServerSettingLog::initLog(noFolder.toUtf8(), 0);
        VARN_LOG_INFO("lost");
        return inited && !QFileInfo::exists(noFolder) ? 0 : 1;
    });
}

TEST_F(Logging, RollsOverPastTenMebibytesKeepingOneBackup)
{
    inFreshProcess([&] {
        VarnServerSettingLog::initLog(logFile.toUtf8(), 0);
        const QString line(1000, QLatin1Char('x'));
        for (int i = 0; i < 25000; ++i) // about 25 MB: two roll-overs
            VARN_LOG_INFO(line);
        const qint64 current = QFileInfo(logFile).size();
        const qint64 backup = QFileInfo(logFile + ".1").size();
        const bool onlyOneBackup = !QFileInfo::exists(logFile + ".2");
        return current > 0 && current <= 10485760 + 2048 && backup >= 10485760 && onlyOneBackup ? 0 : 1;
    });
}

} // namespace
