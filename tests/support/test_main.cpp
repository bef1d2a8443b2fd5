// Every test program runs inside a Qt application, on the offscreen platform unless a test asks for a
// real display. The programs it starts run under the build's process keeper, as the installed programs
// run under the one beside them.

#include "FolderHolder.h"
#include "ScriptRunnerProcess.h"
#include "TestFiles.h"
#include "VarnChildProcess.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    varnkeeper::setKeeperProgram(keeperUnderTest());
    holdFolderIfAsked();
    runScriptIfAsked();
    // The machine-wide locks (one backup attempt at a time) of a test program are its own, so that test
    // programs running side by side, and a real program on the machine, never meet there.
    QTemporaryDir lockFolder;
    if (qEnvironmentVariableIsEmpty("VARN_LOCK_FILE") && lockFolder.isValid())
        qputenv("VARN_LOCK_FILE", QFile::encodeName(lockFolder.filePath(QStringLiteral("program.lock"))));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
