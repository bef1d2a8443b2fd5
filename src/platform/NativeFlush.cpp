// The wrapper that tests and the benchmark may put around the durable calls.

#include "NativeFlush.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::mutex wrapperLock;
DurableCallWrapper currentWrapper;
std::atomic<bool> writeBackEarly{true};

} // namespace

void setEarlyWriteBack(bool on)
{
    writeBackEarly = on;
}

bool earlyWriteBack()
{
    return writeBackEarly;
}

void setDurableCallWrapper(DurableCallWrapper wrapper)
{
    std::lock_guard<std::mutex> lock(wrapperLock);
    currentWrapper = std::move(wrapper);
}

bool throughWrapper(DurableCall what, const NativeString &path, const NativeCall &call, NativeError &error)
{
    DurableCallWrapper wrapper;
    {
        std::lock_guard<std::mutex> lock(wrapperLock);
        wrapper = currentWrapper;
    }
    return wrapper ? wrapper(what, path, call, error) : call(error);
}

} // namespace platform
