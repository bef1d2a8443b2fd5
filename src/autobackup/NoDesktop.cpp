/*
 * Fits the program to a run as a service: an environment variable selects the mode, the log gains
 * standard error as a further output, and an effective account other than the data folder's owner
 * is reported as a warning.
 */
#include "NoDesktop.h"

#include "VarnServerSettingLog.h"

#include <QByteArray>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>

#include <memory>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

bool runsWithoutDesktop()
{
    const QByteArray flag = qgetenv("VARN_NO_DESKTOP");
    // Only an empty value or exactly "0" counts as off: "00", "false" and "no" all give true.
    return !flag.isEmpty() && flag != "0";
}

void alsoLogToStandardError()
{
    log4cplus::Logger *logger = VarnServerSettingLog::logger();
    if (!logger)
        return;
    // The journal stamps each line itself: level and text are enough.
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
    appender->setLayout(
        std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(LOG4CPLUS_TEXT("%p %m%n"))));
    // Each call adds an appender of its own, so a second call would write every line twice.
    logger->addAppender(appender);
    // The scheduler's and controller's lines are echoed by qDebug() as well: once is enough.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void warnIfNotFolderOwner(const QString &serverFolder)
{
#ifndef Q_OS_WIN
    const QFileInfo folder(serverFolder);
    const uint account = ::geteuid();
    // A missing folder has no owner to compare with, so it gives no warning.
    if (!folder.exists() || folder.ownerId() == account)
        return;
    VARN_LOG_AT(
        log4cplus::WARN_LOG_LEVEL,
        QStringLiteral("Runs as uid %1, but the server data folder %2 belongs to %3 (uid %4): the "
                       "service should run as the folder's owner")
            .arg(QString::number(account), serverFolder, folder.owner(), QString::number(folder.ownerId())));
#else
    Q_UNUSED(serverFolder);
#endif
}
