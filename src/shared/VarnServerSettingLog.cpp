/*
 * Keeps the process's one logger and puts messages into it. initLog() has to run first: it builds
 * the appender, connects the debug hook and only then sets the flag, and until that moment write()
 * drops what it is given. The log functions and the macros all end in write().
 */
#include "VarnServerSettingLog.h"

#include "ZephLog.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <memory>

namespace {

std::atomic<bool> logInited{false};
log4cplus::Logger sharedLogger;

// %D is local time and %q its milliseconds; %F and %L print the file and line handed to write().
const log4cplus::tchar *const kLogPattern = LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S.%q}-[%F:%L] %p %m %n");
// 10 * 1024 * 1024 bytes, 10 MiB; with one older file kept, the log takes about 20 MiB.
constexpr long kMaxFileSize = 10485760;
constexpr int kMaxBackupIndex = 1;

log4cplus::tstring toLogString(const QString &text)
{
#ifdef UNICODE
    return text.toStdWString();
#else
    // The narrow build writes bytes as they are: UTF-8 keeps every character readable in the file.
    return text.toStdString();
#endif
}

} // namespace

bool VarnServerSettingLog::initLog(const QByteArray &filePath, int level)
{
    if (logInited.load(std::memory_order_acquire))
        return true;

    const log4cplus::tstring file = toLogString(QString::fromUtf8(filePath));
    log4cplus::SharedAppenderPtr appender(
        new log4cplus::RollingFileAppender(file, kMaxFileSize, kMaxBackupIndex, true));
    appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(kLogPattern)));

    sharedLogger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("Varn"));
    sharedLogger.addAppender(appender);
    sharedLogger.setLogLevel(level);
    // The archive and file modules below this log hand it their lines through a hook of their own.
    setZephDebugLogSink([](const QString &text, const char *file, int line, const char *function) {
        write(log4cplus::DEBUG_LOG_LEVEL, text, file, line, function);
    });
    // Set last: the release pairs with the acquire in isLogInited(), so a thread that sees true
    // also sees the finished logger.
    logInited.store(true, std::memory_order_release);
    return true;
}

bool VarnServerSettingLog::isLogInited()
{
    return logInited.load(std::memory_order_acquire);
}

// The pointer is never null, but before initLog() the logger behind it is not set up.
log4cplus::Logger *VarnServerSettingLog::logger()
{
    return &sharedLogger;
}

void VarnServerSettingLog::write(log4cplus::LogLevel level, const QString &message, const char *file,
                                 int line, const char *function)
{
    // The level is tested here because macro_forced_log() writes without asking for it.
    if (!isLogInited() || !sharedLogger.isEnabledFor(level))
        return;
    log4cplus::tostringstream &stream = log4cplus::detail::get_macro_body_oss();
    stream << toLogString(message);
    log4cplus::detail::macro_forced_log(sharedLogger, level, stream.str(), file, line, function);
}

// The macro expands in this function, so the log shows this file and line; the VARN_LOG_ macros
// used directly show the caller's.
void VarnServerSettingLog::logDebug(QString message)
{
    VARN_LOG_AT(log4cplus::DEBUG_LOG_LEVEL, message);
}

void VarnServerSettingLog::logInfo(QString message)
{
    VARN_LOG_AT(log4cplus::INFO_LOG_LEVEL, message);
}

void VarnServerSettingLog::logWarn(QString message)
{
    VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL, message);
}

void VarnServerSettingLog::logError(QString message)
{
    VARN_LOG_AT(log4cplus::ERROR_LOG_LEVEL, message);
}

void VarnServerSettingLog::logFatal(QString message)
{
    VARN_LOG_AT(log4cplus::FATAL_LOG_LEVEL, message);
}
