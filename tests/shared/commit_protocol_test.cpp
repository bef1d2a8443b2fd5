// The one way a backup or a copy of one gets its final name: the steps run in order, the first that fails
// stops the rest and takes away what stands under the unfinished name, and only a whole run leaves the
// final name.

#include "VarnCommit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct CommitCase
{
    const char *label;
    const char *failingStep; // nullptr: every step succeeds
    QStringList expectedSteps;
    bool discarded;
};

class CommitSteps : public ::testing::TestWithParam<CommitCase>
{
};

TEST_P(CommitSteps, RunInOrderAndStopAtTheFirstFailure)
{
    const CommitCase &c = GetParam();
    QStringList ran;
    const auto step = [&](const char *name) {
        return [&ran, &c, name](QString &failure) {
            ran << QString::fromLatin1(name);
            if (c.failingStep && qstrcmp(c.failingStep, name) == 0) {
                failure = QStringLiteral("%1 failed").arg(QString::fromLatin1(name));
                return false;
            }
            return true;
        };
    };
    varncommit::Steps steps;
    steps.write = step("write");
    steps.makeDurable = step("makeDurable");
    steps.check = step("check");
    steps.rename = step("rename");
    bool discarded = false;
    steps.discard = [&] { discarded = true; };

    QString failure;
    EXPECT_EQ(varncommit::commit(steps, failure), c.failingStep == nullptr);
    EXPECT_EQ(ran, c.expectedSteps);
    EXPECT_EQ(discarded, c.discarded);
    if (c.failingStep)
        EXPECT_EQ(failure, QStringLiteral("%1 failed").arg(QString::fromLatin1(c.failingStep)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitSteps,
    ::testing::Values(CommitCase{"whole", nullptr, {"write", "makeDurable", "check", "rename"}, false},
                      CommitCase{"write fails", "write", {"write"}, true},
                      CommitCase{"flush fails", "makeDurable", {"write", "makeDurable"}, true},
                      CommitCase{"check fails", "check", {"write", "makeDurable", "check"}, true},
                      CommitCase{
                          "rename fails", "rename", {"write", "makeDurable", "check", "rename"}, true}),
    [](const ::testing::TestParamInfo<CommitCase> &info) {
        QString name = QString::fromLatin1(info.param.label);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// The local steps on real files: a folder and a file under their unfinished names become final only when
// the check passes; otherwise nothing of them is left under either name.
TEST(LocalCommit, AFolderOrFileIsFinalOnlyWhenItsCheckPasses)
{
    for (const bool isFile : {false, true}) {
        for (const bool checkPasses : {true, false}) {
            QTemporaryDir temp;
            const QString finalPath = temp.path() + QStringLiteral("/2024-05-21-23-00-05.bak");
            const QString unfinished = finalPath + QStringLiteral(".unfinished");
            varncommit::Steps steps = varncommit::localSteps(unfinished, finalPath, isFile);
            steps.write = [&](QString &) {
                if (isFile) {
                    QFile file(unfinished);
                    return file.open(QIODevice::WriteOnly) && file.write("zip") == 3;
                }
                QFile inner(unfinished + QStringLiteral("/ocr/page.txt"));
                return QDir().mkpath(unfinished + QStringLiteral("/ocr")) &&
                       inner.open(QIODevice::WriteOnly) && inner.write("page") == 4;
            };
            steps.check = [&](QString &failure) {
                failure = QStringLiteral("read back damaged");
                return checkPasses;
            };
            QString failure;
            EXPECT_EQ(varncommit::commit(steps, failure), checkPasses);
            EXPECT_FALSE(QFileInfo::exists(unfinished));
            EXPECT_EQ(QFileInfo::exists(finalPath), checkPasses);
            if (checkPasses)
                EXPECT_EQ(QFileInfo(finalPath).isFile(), isFile);
            else
                EXPECT_EQ(failure, QStringLiteral("read back damaged"));
        }
    }
}

} // namespace
