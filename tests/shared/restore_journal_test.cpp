// A restore into the server that stopped at any point of its moves is finished by the next one: the
// server then holds the restored items, the set-aside folder every item it replaced, and nothing of the
// stopped restore is left.

#include "VarnRestoreJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The list mixes two folders and one single file, so both kinds of move are covered. With three
// items a restore makes six moves, three aside and three into place.
const QStringList kItems{"projects", "ocr", "VarnServerDB.db"};

QByteArray contentOf(const QString &path)
{
    // A folder is judged by the data.txt inside it, a file by its own bytes. A path that can't be
    // opened gives "<missing>", which equals no "old" or "new" content, so a lost item fails the
    // comparison.
    QFile file(QFileInfo(path).isDir() ? path + QStringLiteral("/data.txt") : path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeItem(const QString &path, const QByteArray &content)
{
    // The suffix alone decides between a file and a folder. A failing ASSERT here leaves only this
    // helper, not the calling test.
    if (path.endsWith(QStringLiteral(".db"))) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return;
    }
    QDir().mkpath(path);
    QFile file(path + QStringLiteral("/data.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class RestoreJournal : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        server = temp.path() + QStringLiteral("/Server");
        staging = server + QStringLiteral("/RestoreInProgress-2024-05-21-12-00-00");
        aside = server + QStringLiteral("/BeforeRestore-2024-05-21-12-00-00");
        // mkpath also creates the server folder above. The set-aside folder is deliberately left
        // uncreated, since one test expects it to be absent at the end.
        QDir().mkpath(staging);
        for (const QString &item : kItems) {
            writeItem(server + '/' + item, "old " + item.toUtf8());
            writeItem(staging + '/' + item, "new " + item.toUtf8());
            // Both lists only record moves; nothing is renamed here. They follow the order of
            // kItems.
            asides << VarnRestoreMove{server + '/' + item, aside + '/' + item};
            places << VarnRestoreMove{staging + '/' + item, server + '/' + item};
        }
    }

    QTemporaryDir temp;
    QString server;
    QString staging;
    QString aside;
    QList<VarnRestoreMove> asides;
    QList<VarnRestoreMove> places;
};

// The parameter: how many of the six moves were made when the restore stopped.
TEST_P(RestoreJournal, AStoppedRestoreIsFinishedWithEveryItemRestoredAndNothingLost)
{
    QString error;
    ASSERT_TRUE(varnrestorejournal::write(staging, asides, places, error)) << error.toStdString();
    // A rename doesn't create the target's parent folder, so this one has to exist before the
    // first move, and it exists even when the parameter is 0.
    QDir().mkdir(aside);
    // All set-aside moves come before all placing moves, because a name must be free before the
    // new item takes it. With a parameter of 4, the three old items are aside and "projects" is in
    // place, while "ocr" and the database still wait in staging.
    const QList<VarnRestoreMove> moves = asides + places;
    for (int i = 0; i < GetParam(); ++i)
        ASSERT_TRUE(QDir().rename(moves.at(i).from, moves.at(i).to));

    const QStringList report = varnrestorejournal::finishUnfinished(server);

    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report.first().startsWith(QStringLiteral("finished a restore stopped half-way")))
        << report.first().toStdString();
    for (const QString &item : kItems) {
        EXPECT_EQ(contentOf(server + '/' + item), "new " + item.toUtf8()) << item.toStdString();
        EXPECT_EQ(contentOf(aside + '/' + item), "old " + item.toUtf8()) << item.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(staging));
}

// The end of the range is exclusive, so 0 to 6 are run: from a journal written with no move made,
// to all six moves made with only the staging folder left over.
INSTANTIATE_TEST_SUITE_P(MovesMade, RestoreJournal, ::testing::Range(0, 7));

TEST_F(RestoreJournal, AStagingFolderWithoutAJournalHadNothingMovedAndGoes)
{
    const QStringList report = varnrestorejournal::finishUnfinished(server);

    ASSERT_EQ(report.size(), 1);
    for (const QString &item : kItems)
        EXPECT_EQ(contentOf(server + '/' + item), "old " + item.toUtf8()) << item.toStdString();
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_FALSE(QFileInfo::exists(aside));
}

TEST_F(RestoreJournal, ARestoreThatStillRunsIsLeftAlone)
{
    QString error;
    ASSERT_TRUE(varnrestorejournal::write(staging, asides, places, error)) << error.toStdString();
    // The lock is held until this object goes out of scope at the end of the test, so the call
    // below meets a restore that counts as running even though its journal is complete.
    QLockFile running(varnrestorejournal::lockPath(staging));
    ASSERT_TRUE(running.tryLock(0));

    EXPECT_TRUE(varnrestorejournal::finishUnfinished(server).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(staging));
    for (const QString &item : kItems)
        EXPECT_EQ(contentOf(server + '/' + item), "old " + item.toUtf8()) << item.toStdString();
}

} // namespace
