/*
 * Routes Qt's messages through a static handler, which finds the current object through an atomic
 * pointer and appends under that object's mutex.
 */
#include "CapturedMessages.h"

#include <QMutexLocker>

#include <atomic>

namespace {

std::atomic<CapturedMessages *> active{nullptr};

} // namespace

CapturedMessages::CapturedMessages()
{
    // Set before the handler goes in, so the first message already finds its object.
    active = this;
    previous = qInstallMessageHandler(&CapturedMessages::handler);
}

CapturedMessages::~CapturedMessages()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

QStringList CapturedMessages::all() const
{
    QMutexLocker locker(&lock);
    return messages;
}

void CapturedMessages::handler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    CapturedMessages *self = active.load();
    if (!self)
        return;
    QMutexLocker locker(&self->lock);
    self->messages.append(message);
}
