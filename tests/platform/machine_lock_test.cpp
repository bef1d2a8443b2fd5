// The machine-wide locks: one holder at a time, the next one in once it lets go (also when it is taken
// and released on different threads), another process's hold seen, and each role its own lock beside
// the program's single-instance lock.

#include "MachineLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::MachineLock;

TEST(MachineLock, OneHolderAtATimeAndEachRoleApart)
{
    MachineLock first("attempt");
    MachineLock second("attempt");
    MachineLock instance{std::string()};
    ASSERT_EQ(first.tryLock(), MachineLock::Taken) << first.errorText();
    EXPECT_EQ(second.tryLock(), MachineLock::HeldElsewhere);
    EXPECT_EQ(instance.tryLock(), MachineLock::Taken) << "the program's own lock is another one";
    // Released on another thread than the one that took it.
    std::thread([&] { first.unlock(); }).join();
    EXPECT_FALSE(first.isLocked());
    EXPECT_EQ(second.tryLock(), MachineLock::Taken);
    EXPECT_EQ(first.tryLock(), MachineLock::HeldElsewhere);
}

TEST(MachineLock, AnotherProcesssHoldIsSeenAndGoesWithIt)
{
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]); // so that the parent's close ends the read below
        MachineLock held("attempt");
        const char taken = held.tryLock() == MachineLock::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        char go;
        (void)!::read(release[0], &go, 1);
        ::_exit(0); // killed or ended, the system drops the lock
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');
    MachineLock mine("attempt");
    EXPECT_EQ(mine.tryLock(), MachineLock::HeldElsewhere);
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(mine.tryLock(), MachineLock::Taken);
    for (int fd : {ready[0], ready[1], release[0]})
        ::close(fd);
}

TEST(MachineLock, EachRoleLiesBesideTheProgramsLockFile)
{
    const char *chosen = std::getenv("VARN_LOCK_FILE");
    ASSERT_TRUE(chosen && *chosen) << "the test programs choose their own lock file";
    EXPECT_EQ(platform::machineLockName(std::string()), std::string(chosen));
    EXPECT_EQ(platform::machineLockName("attempt"), std::string(chosen) + ".attempt");
}

} // namespace
