/*
 * Answers where the programs, the keeper and the support files lie: an environment variable names
 * a copy, and while it is unset or empty the path compiled in by the build applies.
 * copyTestFilesFor makes such copies and puts their paths into a child's environment, so that the
 * same lookups lead to the copies there. It finds its sources through these lookups too, so it
 * also works in a process that already runs on copies.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

const char *const kProgramVariable = "VARN_TEST_PROGRAM";
const char *const kToolVariable = "VARN_TEST_TOOL";
const char *const kSupportVariable = "VARN_TEST_SUPPORT_DIR";
const char *const kKeeperVariable = "VARN_TEST_KEEPER";
// Mode 0755: another user can enter the folders, read the files and run the programs, but only the
// owner can change them.
const QFileDevice::Permissions kEveryoneMayRun =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

bool copyForEveryone(const QString &source, const QString &target)
{
    // QFile::copy refuses to overwrite, so an earlier target has to go first; that remove fails
    // when there is none does not matter.
    QFile::remove(target);
    return QFile::copy(source, target) && QFile::setPermissions(target, kEveryoneMayRun);
}

} // namespace

QString programUnderTest()
{
    const QString copy = qEnvironmentVariable(kProgramVariable);
    return copy.isEmpty() ? QStringLiteral(VARN_PROGRAM_PATH) : copy;
}

QString toolUnderTest()
{
    const QString copy = qEnvironmentVariable(kToolVariable);
    return copy.isEmpty() ? QStringLiteral(VARN_TOOL_PATH) : copy;
}

QString keeperUnderTest()
{
    const QString copy = qEnvironmentVariable(kKeeperVariable);
    return copy.isEmpty() ? QStringLiteral(VARN_KEEPER_PATH) : copy;
}

QString supportFile(const QString &name)
{
    const QString copies = qEnvironmentVariable(kSupportVariable);
    const QString folder = copies.isEmpty() ? QStringLiteral(VARN_SOURCE_DIR "/tests/support") : copies;
    return folder + QLatin1Char('/') + name;
}

QString copyTestFilesFor(const QString &folder, QProcessEnvironment &env)
{
    const QString support = folder + QStringLiteral("/support");
    // folder needs the wider mode as well as support: a QTemporaryDir is created for its owner
    // alone, and nobody else could reach what lies below it.
    if (!QDir().mkpath(support) || !QFile::setPermissions(folder, kEveryoneMayRun) ||
        !QFile::setPermissions(support, kEveryoneMayRun))
        return QString();
    const QString testProgram =
        folder + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString program = folder + QStringLiteral("/VarnServerAutoBackup");
    const QString tool = folder + QStringLiteral("/VarnBackupTool");
    // The keeper beside the programs' copies, where they look for it, as in an installation.
    const QString keeper = folder + QStringLiteral("/varn-process-keeper");
    if (!copyForEveryone(QCoreApplication::applicationFilePath(), testProgram) ||
        !copyForEveryone(programUnderTest(), program) || !copyForEveryone(toolUnderTest(), tool) ||
        !copyForEveryone(keeperUnderTest(), keeper))
        return QString();
    for (const char *name : {"fake_systemd.py", "private-system-bus.conf"}) {
        const QString file = QString::fromLatin1(name);
        if (!copyForEveryone(supportFile(file), support + QLatin1Char('/') + file))
            return QString();
    }
    // Reached only after every copy succeeded, so a failed call leaves env as it was.
    env.insert(QString::fromLatin1(kProgramVariable), program);
    env.insert(QString::fromLatin1(kToolVariable), tool);
    env.insert(QString::fromLatin1(kKeeperVariable), keeper);
    env.insert(QString::fromLatin1(kSupportVariable), support);
    return testProgram;
}

QString currentTestFilter()
{
    // GoogleTest gives null here while no test runs, so this may only be called from within a
    // test. Suite Foo with test Bar gives --gtest_filter=Foo.Bar.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("--gtest_filter=%1.%2")
        .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()));
}
