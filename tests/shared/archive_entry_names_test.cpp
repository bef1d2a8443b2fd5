// The names a restore on Windows refuses to write from an archive: devices, names Windows changes, and
// characters it does not allow. Each would reach a device or land on another name.

#include "VarnArchiveEntry.h"

#include <gtest/gtest.h>

namespace {

struct NameCase
{
    const char *name;
    bool refused;
};

class WindowsNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(WindowsNames, AreRefusedWhenWindowsCannotHoldThem)
{
    const QString name = QString::fromUtf8(GetParam().name);
    const QString problem = varnarchiveentry::windowsNameProblem(name);
    EXPECT_EQ(!problem.isEmpty(), GetParam().refused) << problem.toStdString();
    if (GetParam().refused)
        EXPECT_TRUE(problem.contains(name)) << "the message names the entry: " << problem.toStdString();
    // In a path, the part that Windows cannot hold is found wherever it stands.
    EXPECT_EQ(
        varnarchiveentry::windowsPathProblem(QStringLiteral("report/") + name + QStringLiteral("/x.txt")),
        problem);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNames,
    ::testing::Values(NameCase{"CON", true}, NameCase{"con", true}, NameCase{"NUL.txt", true},
                      NameCase{"aux.tar.gz", true}, NameCase{"PRN", true}, NameCase{"COM1", true},
                      NameCase{"com9.log", true}, NameCase{"LPT1", true}, NameCase{"LPT9.txt", true},
                      NameCase{"COM\u00b9", true}, NameCase{"name.", true}, NameCase{"name ", true},
                      NameCase{"a<b", true}, NameCase{"a>b", true}, NameCase{"a:b", true},
                      NameCase{"a\"b", true}, NameCase{"a|b", true}, NameCase{"a?b", true},
                      NameCase{"a*b", true}, NameCase{"tab\there", true}, NameCase{"COM0", false},
                      NameCase{"COM10", false}, NameCase{"CONSOLE", false}, NameCase{"LPT", false},
                      NameCase{"nul-report.txt", false}, NameCase{".hidden", false},
                      NameCase{"report 2024.csv", false}, NameCase{"caf\u00e9.txt", false}),
    [](const auto &info) { return std::to_string(info.index); });

} // namespace
