#pragma once
// The one bounded wait of the native suites: for something outside the test's control (a window, a
// file, a log line, a child process) to come true, polled until a deadline.

#include <functional>

// Polls condition every pollMs until it holds or timeoutMs pass, pumping Qt events meanwhile; the last
// result.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int pollMs = 50);
