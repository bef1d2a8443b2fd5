#pragma once
// Permission cases need a user whom permissions bind; CI runs as root. RUN_AS_UNPRIVILEGED() at the top
// of a test re-runs that one test in a child process as user nobody and passes or fails with it; in the
// child (or for a non-root user) the test body runs as written.

#include <gtest/gtest.h>

// Runs the current test as nobody. Returns the child's exit code, or -1 when it could not be started.
int runCurrentTestAsNobody();
bool runningAsRoot();

#define RUN_AS_UNPRIVILEGED()                                                                                \
    do {                                                                                                     \
        if (runningAsRoot()) {                                                                               \
            const int childExit = runCurrentTestAsNobody();                                                  \
            if (childExit < 0)                                                                               \
                GTEST_SKIP() << "running as root and cannot switch to user nobody (setpriv)";                \
            EXPECT_EQ(childExit, 0) << "the test failed when run as user nobody";                            \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)
