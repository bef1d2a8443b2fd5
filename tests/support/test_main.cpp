// Every test program runs inside a Qt application, on the offscreen platform unless a test asks for a
// real display. The programs it starts run under the build's process keeper, as the installed programs
// run under the one beside them.

#include "FolderHolder.h"
#include "ScriptRunnerProcess.h"
#include "TestFiles.h"
#include "VarnChildProcess.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    varnkeeper::setKeeperProgram(keeperUnderTest());
    holdFolderIfAsked();
    runScriptIfAsked();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
