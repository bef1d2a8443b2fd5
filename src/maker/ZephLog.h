#pragma once
// The log hook of the maker modules. They sit below the program's log (src/shared includes src/maker,
// never the other way), so they hand their lines to a sink that the log connects when it is set up;
// before that the lines go nowhere, as they would in the log. The sink learns where each line was
// written, so that the log names the maker's own file and line.

#include <QString>
#include <QtGlobal>

// Writes one debug line that file, line and function wrote.
using ZephDebugLogSink = void (*)(const QString &text, const char *file, int line, const char *function);

void setZephDebugLogSink(ZephDebugLogSink sink);
void writeZephDebugLog(const QString &text, const char *file, int line, const char *function);

#define ZEPH_LOG_DEBUG(text) writeZephDebugLog((text), __FILE__, __LINE__, Q_FUNC_INFO)
