/*
 * Starts the program on a temporary server; a failed start skips the exit check.
 */
#include "RunningProgram.h"
#include "TempServer.h"

#include <gtest/gtest.h>

TEST(ProgramSmoke, StartsAndKeepsRunning)
{
    TempServer server;
    RunningProgram program(server);
    ASSERT_TRUE(program.start());
    EXPECT_FALSE(program.waitForExit(1500));
}
