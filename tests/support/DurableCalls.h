#pragma once
// The durable calls of the code under test, seen through the platform's wrapper: each is noted in
// order with its path, and the calls a test names fail instead of being made.

#include "NativeFlush.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <functional>
#include <mutex>

class DurableCalls
{
public:
    // Fails a call when it returns true; the call is then not made.
    using Fault = std::function<bool(platform::DurableCall what, const QString &path)>;

    explicit DurableCalls(Fault fault = Fault()) : fault(std::move(fault))
    {
        platform::setDurableCallWrapper([this](platform::DurableCall what, const platform::NativeString &path,
                                               const platform::NativeCall &call,
                                               platform::NativeError &error) {
            const QString shown = QString::fromStdString(platform::displayPath(path));
            {
                std::lock_guard<std::mutex> lock(callLock);
                noted << nameOf(what) + QLatin1Char(' ') + shown;
            }
            if (this->fault && this->fault(what, shown)) {
                error = platform::nativeError(EIO);
                return false;
            }
            return call(error);
        });
    }
    ~DurableCalls() { platform::setDurableCallWrapper({}); }
    DurableCalls(const DurableCalls &) = delete;
    DurableCalls &operator=(const DurableCalls &) = delete;

    // "flushFile /path", "rename /path" ... in the order made.
    QStringList calls() const
    {
        std::lock_guard<std::mutex> lock(callLock);
        return noted;
    }

    static QString nameOf(platform::DurableCall what)
    {
        switch (what) {
        case platform::DurableCall::FlushFile:
            return QStringLiteral("flushFile");
        case platform::DurableCall::FlushFolder:
            return QStringLiteral("flushFolder");
        case platform::DurableCall::FlushFileSystem:
            return QStringLiteral("flushFileSystem");
        case platform::DurableCall::DropCachedPages:
            return QStringLiteral("dropCachedPages");
        case platform::DurableCall::Rename:
            return QStringLiteral("rename");
        }
        return QString();
    }

private:
    const Fault fault;
    mutable std::mutex callLock;
    QStringList noted;
};
