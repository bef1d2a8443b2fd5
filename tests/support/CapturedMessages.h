#pragma once
// Collects Qt's debug output of this process while the object lives, from every thread: the scheduler,
// the cleaner and the controller copy each log message there.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class CapturedMessages
{
public:
    CapturedMessages();
    ~CapturedMessages(); // restores the handler that was there before
    CapturedMessages(const CapturedMessages &) = delete;
    CapturedMessages &operator=(const CapturedMessages &) = delete;

    QStringList all() const;
    bool contains(const QString &message) const { return all().contains(message); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex lock;
    QStringList messages;
    QtMessageHandler previous = nullptr;
};
