// Passes the maker modules' log lines to the sink the program's log has connected, if any.

#include "ZephLog.h"

#include <atomic>

namespace {

std::atomic<ZephDebugLogSink> debugSink{nullptr};

} // namespace

void setZephDebugLogSink(ZephDebugLogSink sink)
{
    debugSink.store(sink);
}

void writeZephDebugLog(const QString &text, const char *file, int line, const char *function)
{
    if (const ZephDebugLogSink sink = debugSink.load())
        sink(text, file, line, function);
}
