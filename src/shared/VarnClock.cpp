/*
 * Answers with the wall clock unless a valid fixed moment is set; one mutex guards that moment, so
 * threads may read and change it.
 */
#include "VarnClock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex fixedLock;
QDateTime fixedNow;

} // namespace

QDateTime VarnClock::now()
{
    QMutexLocker lock(&fixedLock);
    return fixedNow.isValid() ? fixedNow : QDateTime::currentDateTime();
}

void VarnClock::readTimeZoneOnce()
{
#ifndef Q_OS_WIN
    // An empty TZ counts as unset.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
#endif
}

void VarnClock::setFixedNow(const QDateTime &moment)
{
    QMutexLocker lock(&fixedLock);
    fixedNow = moment;
}

void VarnClock::clearFixedNow()
{
    QMutexLocker lock(&fixedLock);
    fixedNow = QDateTime();
}
