#pragma once
// Cases that need a small volume of their own: RUN_WITH_PRIVATE_MOUNTS() at the top of a test re-runs
// that one test in a child process with a mount namespace of its own (unshare), where it may mount a
// small tmpfs that no one else sees and that goes away with the child. Needs root (CI runs as root);
// otherwise the test is skipped with the reason.

#include <gtest/gtest.h>

#include <QString>

// Runs the current test in a new mount namespace. Returns the child's exit code, or -1 when it could
// not be started.
int runCurrentTestWithPrivateMounts();
bool inPrivateMounts();

// Mounts a tmpfs of the given size ("40m") on folder, which must exist; unmounts it when destroyed.
class SmallVolume
{
public:
    SmallVolume(const QString &folder, const QString &size);
    ~SmallVolume();
    bool isMounted() const { return mounted; }
    // Mounts it again read-only, as a disk that takes no writes; what it holds stays.
    bool makeReadOnly();

private:
    QString folder;
    bool mounted = false;
};

#define RUN_WITH_PRIVATE_MOUNTS()                                                                            \
    do {                                                                                                     \
        if (!inPrivateMounts()) {                                                                            \
            const int childExit = runCurrentTestWithPrivateMounts();                                         \
            if (childExit < 0)                                                                               \
                GTEST_SKIP() << "needs root and unshare to mount a small volume of its own";                 \
            EXPECT_EQ(childExit, 0) << "the test failed in its own mount namespace";                         \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)
