// Finding the PostgreSQL programs of a backup's cluster: the running server's postmaster.opts names them
// first, then the cluster's version in the usual install folder; a folder of another major version is
// passed over and said so.

#include "EngineTestSupport.h"
#include "VarnPgBinaries.h"

#include <gtest/gtest.h>

namespace {

// One first line of postmaster.opts and the program path that must be read from it; an empty path
// means the line names no program.
struct OptsCase
{
    const char *firstLine;
    const char *program;
};

class PostmasterOpts : public ::testing::TestWithParam<OptsCase>
{
};

TEST_P(PostmasterOpts, TheProgramIsTheLineUpToItsFirstQuotedArgument)
{
    QTemporaryDir data;
    // The second line also has quotes, so a search for the first quote that ran past the line end
    // would give a wrong path in the case without arguments.
    ASSERT_TRUE(writeBytes(data.filePath(QStringLiteral("postmaster.opts")),
                           QByteArray(GetParam().firstLine) + "\n\"-c\" \"ignored\"\n"));
    EXPECT_EQ(varnpgbinaries::programOfPostmasterOpts(data.path()), QString::fromUtf8(GetParam().program));
}

// The path with a space in "Program Files" shows that the line cannot be cut at its first blank.
// With an empty first line the answer is empty, although text follows on the second.
INSTANTIATE_TEST_SUITE_P(
    Lines, PostmasterOpts,
    ::testing::Values(OptsCase{"/usr/lib/postgresql/15/bin/postgres \"-D\" \"/srv/pgsql\"",
                               "/usr/lib/postgresql/15/bin/postgres"},
                      OptsCase{"C:/Program Files/PostgreSQL/15/bin/postgres.exe \"-D\" \"C:/data/pgsql\"",
                               "C:/Program Files/PostgreSQL/15/bin/postgres.exe"},
                      OptsCase{"/opt/pg/bin/postgres", "/opt/pg/bin/postgres"}, OptsCase{"", ""}));

TEST(PgBinaries, TheRunningServersProgramsComeBeforeTheInstallFolderAndAChosenFolderStandsAlone)
{
    QTemporaryDir live;
    ASSERT_TRUE(writeBytes(live.filePath(QStringLiteral("postmaster.opts")),
                           "/opt/running/bin/postgres \"-D\" \"/srv/pgsql\"\n"));
    // An empty first argument means that no folder was chosen. The program's file name is dropped,
    // so /opt/running/bin/postgres gives /opt/running/bin, and that folder must come first.
    EXPECT_EQ(
        varnpgbinaries::candidateFolders(QString(), live.path(), QStringLiteral("15")),
        (QStringList{QStringLiteral("/opt/running/bin"), QStringLiteral("/usr/lib/postgresql/15/bin")}));
    EXPECT_EQ(
        varnpgbinaries::candidateFolders(QString(), QStringLiteral("/nonexistent"), QStringLiteral("15")),
        QStringList{QStringLiteral("/usr/lib/postgresql/15/bin")});
    EXPECT_EQ(varnpgbinaries::candidateFolders(QStringLiteral("/chosen"), live.path(), QStringLiteral("15")),
              QStringList{QStringLiteral("/chosen")});
}

// A program reporting another major version cannot check or start the cluster: the next folder serves.
TEST(PgBinaries, AFolderOfAnotherMajorVersionIsPassedOverWithItsReason)
{
    QTemporaryDir other;
    QTemporaryDir empty;
    const QString fake = other.filePath(QStringLiteral("pg_verifybackup"));
    ASSERT_TRUE(writeBytes(fake, "#!/bin/sh\necho 'pg_verifybackup (PostgreSQL) 16.4'\n"));
    // The script's output is the only source of the 16.4 expected in the reason below, so it must
    // be executable.
    QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
    const QString debian = QStringLiteral("/usr/lib/postgresql/15/bin");
    // The skip ends the whole test, including the failing search at the end, which does not use
    // this folder.
    if (!QFileInfo(debian + QStringLiteral("/pg_verifybackup")).isExecutable())
        GTEST_SKIP() << "no PostgreSQL 15 in " << debian.toStdString();

    varnpgbinaries::Found found;
    QString why;
    // The fitting folder stands last, so success means that both the empty folder and the 16.4 one
    // were passed over.
    ASSERT_TRUE(varnpgbinaries::find(QStringLiteral("pg_verifybackup"), {empty.path(), other.path(), debian},
                                     QStringLiteral("15"), found, why));
    EXPECT_EQ(found.folder, debian);
    EXPECT_TRUE(found.version.startsWith(QStringLiteral("15."))) << found.version.toStdString();

    // Without the fitting folder the search fails, and the reason must cover both folders, not
    // just the last one tried.
    ASSERT_FALSE(varnpgbinaries::find(QStringLiteral("pg_verifybackup"), {empty.path(), other.path()},
                                      QStringLiteral("15"), found, why));
    EXPECT_TRUE(why.contains(QStringLiteral("has no pg_verifybackup")) &&
                why.contains(QStringLiteral("is version 16.4, the cluster 15")))
        << why.toStdString();
}

} // namespace
