#pragma once
// The program's one log: a log4cplus logger "Varn" on a size-limited rolling file, and the statement
// macros every unit logs through.

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

class VarnServerSettingLog
{
public:
    VarnServerSettingLog() = delete;

    // Sets the logger up on filePath (UTF-8) once; later calls change nothing. Returns the set-up flag.
    static bool initLog(const QByteArray &filePath, int level);
    static bool isLogInited();
    static log4cplus::Logger *logger();

    static void logDebug(QString message);
    static void logInfo(QString message);
    static void logWarn(QString message);
    static void logError(QString message);
    static void logFatal(QString message);

    // The body of a log statement: guarded by the set-up flag and the level, text written so that it
    // reads correctly in the file whatever its characters.
    static void write(log4cplus::LogLevel level, const QString &message, const char *file, int line,
                      const char *function);
};

#define VARN_LOG_AT(level, text) VarnServerSettingLog::write((level), (text), __FILE__, __LINE__, Q_FUNC_INFO)

// Statement convention of the backup engine: to the log file only.
#define VARN_LOG_INFO(text) VARN_LOG_AT(log4cplus::INFO_LOG_LEVEL, (text))
#define VARN_LOG_ERROR(text) VARN_LOG_AT(log4cplus::ERROR_LOG_LEVEL, (text))
#define VARN_LOG_DEBUG(text) VARN_LOG_AT(log4cplus::DEBUG_LOG_LEVEL, (text))

// Statement convention of the scheduler, the cleaner and the controller: the log file and qDebug().
#define VARN_LOG_INFO_DEBUG(text)                                                                            \
    do {                                                                                                     \
        const QString varnLogText_ = (text);                                                                 \
        VARN_LOG_AT(log4cplus::INFO_LOG_LEVEL, varnLogText_);                                                \
        qDebug().noquote() << varnLogText_;                                                                  \
    } while (0)
