// The summary a folder backup carries so that `list` need not walk it, and the comment an archive keeps
// at its end: what each says is judged by find(1), tail(1) and Python's zipfile; a listing through the
// summary is held to the same listing through the walk.

#include "../shared/BackupWorkerFixture.h"
#include "ToolCommon.h"
#include "VarnArchiveComment.h"
#include "VarnBackupRemoval.h"
#include "VarnBackupSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

const QString kFirst = QStringLiteral("2024-05-20-23-00-00");
const QString kSecond = QStringLiteral("2024-05-21-23-00-00");

// Count and bytes of the files below folder as find(1) sees them (links not followed); with itemsOnly,
// the program's own files at the top (".varn-*") are left out.
VarnBackupFiles foundFiles(const QString &folder, bool itemsOnly)
{
    VarnBackupFiles found;
    const QStringList lines =
        runProgram(QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-printf"), QStringLiteral("%P %s\\n")})
            .split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString name = line.section(' ', 0, -2);
        if (itemsOnly && name.startsWith(QLatin1String(".varn-")))
            continue;
        ++found.files;
        found.bytes += line.section(' ', -1).toULongLong();
    }
    return found;
}

// Everything in folder with its size, time and inode: what a reader must leave as it was.
QString stateOf(const QString &folder)
{
    return runProgram(QStringLiteral("find"),
                      {folder, QStringLiteral("-printf"), QStringLiteral("%P %s %T@ %C@ %i\\n")});
}

// Replaces the first occurrence of from in the file at path with to (of the same length).
bool replaceIn(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QByteArray content = readBytes(path);
    const int at = content.indexOf(from);
    return at >= 0 && from.size() == to.size() && writeBytes(path, content.replace(at, from.size(), to));
}

class BackupSummary : public BackupWorker
{
public:
    void SetUp() override
    {
        makeServer();
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()}});
        ASSERT_TRUE(runBackup(kFirst));
    }

    // A backup made at stamp after a report was added to the server.
    bool backUpWithANewReport(const QString &stamp)
    {
        server.writeFile(QStringLiteral("report/new.txt"), "a later report");
        return runBackup(stamp);
    }

    QString summaryPath(const QString &stamp = kFirst) const
    {
        return backupPath(stamp) + QLatin1Char('/') + varnbackupsummary::kFileName;
    }

    // A verb of the tool, run in this process: its exit code and what it wrote.
    static std::pair<int, QString> run(int (*verb)(const QStringList &, varntool::ToolOutput &),
                                       const QStringList &arguments)
    {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        varntool::ToolOutput output{outStream, errStream};
        const int code = verb(arguments, output);
        outStream.flush();
        return {code, out};
    }

    // `list --json` and `list`, together.
    static QString listed()
    {
        return run(varntool::runList, {QStringLiteral("--json")}).second + run(varntool::runList, {}).second;
    }

    double listedSize() const
    {
        const QJsonArray rows =
            QJsonDocument::fromJson(run(varntool::runList, {QStringLiteral("--json")}).second.toUtf8())
                .object()
                .value(QStringLiteral("backups"))
                .toArray();
        return rows.isEmpty() ? -1 : rows.first().toObject().value(QStringLiteral("size")).toDouble();
    }
};

TEST_F(BackupSummary, AFolderBackupCountsItsFilesNamesItsManifestAndGoesWithItsBackup)
{
    const QStringList lines = QString::fromUtf8(readBytes(summaryPath())).split('\n');
    const VarnBackupFiles items = foundFiles(backupPath(kFirst), true);
    ASSERT_GT(items.files, 5u);
    const QString manifest = backupPath(kFirst) + QStringLiteral("/.varn-manifest");
    const QString endLine = runProgram(QStringLiteral("tail"), {QStringLiteral("-n1"), manifest}).trimmed();
    EXPECT_EQ(
        lines,
        (QStringList{QStringLiteral("varn-summary 1"), QStringLiteral("files %1").arg(items.files),
                     QStringLiteral("bytes %1").arg(items.bytes), QStringLiteral("proof manifest xxh3-128"),
                     QStringLiteral("manifest %1 %2")
                         .arg(QFileInfo(manifest).size())
                         .arg(endLine.mid(QStringLiteral("end ").size())),
                     QString()}));
    EXPECT_EQ(listedSize(), double(foundFiles(backupPath(kFirst), false).bytes))
        << "every file of the backup counts, the summary too";

    // It is part of the backup: verify takes it as such.
    const auto [code, out] = run(varntool::runVerify, {kFirst + QStringLiteral(".bak")});
    EXPECT_EQ(code, 0) << out.toStdString();

    QString failure;
    EXPECT_EQ(varnbackupremoval::removeBackup(backupPath(kFirst), failure), VarnBackupRemoval::Removed)
        << failure.toStdString();
    EXPECT_EQ(backupFolderEntries(), QStringList()) << "nothing of the backup is left";
}

// What is written beside the items after the summary (verify's record of damage, a mark) is counted as it
// stands, and a listing through the summary shows what one through the walk shows.
struct AfterwardsCase
{
    const char *name;
    std::function<void(BackupSummary &test, const QString &backup)> change;
    const char *shown = nullptr; // a line the listing shows for it
};

void PrintTo(const AfterwardsCase &value, std::ostream *out)
{
    *out << value.name;
}

class ListedBothWays : public BackupSummary, public ::testing::WithParamInterface<AfterwardsCase>
{
};

TEST_P(ListedBothWays, GiveTheSameListing)
{
    GetParam().change(*this, backupPath(kFirst));
    const QString throughSummary = listed();
    ASSERT_TRUE(replaceIn(summaryPath(), "varn-summary 1", "varn-summary 0"));
    const QString throughWalk = listed();

    EXPECT_EQ(throughSummary, throughWalk);
    if (GetParam().shown)
        EXPECT_TRUE(throughSummary.contains(QString::fromUtf8(GetParam().shown)))
            << throughSummary.toStdString();
    EXPECT_EQ(listedSize(), double(foundFiles(backupPath(kFirst), false).bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ListedBothWays,
    ::testing::Values(
        AfterwardsCase{"AsWritten", [](BackupSummary &, const QString &) {}},
        AfterwardsCase{
            "DamageRecordedByVerify",
            [](BackupSummary &, const QString &backup) {
                const QString file = backup + QStringLiteral("/report/r.txt");
                QByteArray content = readBytes(file);
                content[0] = content[0] ^ 0x20;
                ASSERT_TRUE(writeBytes(file, content));
                ASSERT_EQ(BackupSummary::run(varntool::runVerify, {QFileInfo(backup).fileName()}).first, 1);
                ASSERT_TRUE(QFileInfo::exists(backup + QStringLiteral("/.varn-damaged")));
            },
            "\n      damaged: verify found 1 file whose content is not as it was backed up\n"},
        AfterwardsCase{"UnprovenDatabaseMark",
                       [](BackupSummary &, const QString &backup) {
                           ASSERT_TRUE(
                               writeBytes(backup + QStringLiteral("/.varn-pgsql-unproven"),
                                          "the PostgreSQL data (pgsql) in this backup is an unproven file "
                                          "copy: pg_basebackup is missing"));
                       },
                       "\n      unproven database copy: pg_basebackup is missing\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A summary that does not belong to what stands under the backup's name is passed over for the walk. Each
// case starts from a summary that claims other bytes than there are, which shows when it is believed.
struct ForeignCase
{
    const char *name;
    std::function<void(BackupSummary &test, const QString &backup)> change;
};

void PrintTo(const ForeignCase &value, std::ostream *out)
{
    *out << value.name;
}

class NotBelieved : public BackupSummary, public ::testing::WithParamInterface<ForeignCase>
{
};

TEST_P(NotBelieved, WhenItDoesNotBelongToTheBackup)
{
    const QString backup = backupPath(kFirst);
    const VarnBackupFiles walked = varnbackupsummary::walkedFilesOf(backup);
    // The last digit of its bytes changed: the summary keeps its length, which the walk counts too.
    QByteArray summary = readBytes(summaryPath());
    const int digit = summary.indexOf('\n', summary.indexOf("\nbytes ") + 1) - 1;
    ASSERT_GT(digit, 0);
    summary[digit] = summary.at(digit) == '9' ? '0' : static_cast<char>(summary.at(digit) + 1);
    ASSERT_TRUE(writeBytes(summaryPath(), summary));
    ASSERT_NE(varnbackupsummary::filesOf(backup).bytes, walked.bytes) << "believed as it stands";

    GetParam().change(*this, backup);

    const VarnBackupFiles now = varnbackupsummary::walkedFilesOf(backup);
    const VarnBackupFiles listed = varnbackupsummary::filesOf(backup);
    EXPECT_EQ(listed.bytes, now.bytes);
    EXPECT_EQ(listed.files, now.files);
    EXPECT_EQ(now.bytes, foundFiles(backup, false).bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotBelieved,
    ::testing::Values(ForeignCase{"ManifestWithAnotherEndLine",
                                  [](BackupSummary &, const QString &backup) {
                                      const QString manifest = backup + QStringLiteral("/.varn-manifest");
                                      QByteArray content = readBytes(manifest);
                                      const int digit = content.lastIndexOf("end ") + 4;
                                      content[digit] = content[digit] == '0' ? '1' : '0';
                                      ASSERT_TRUE(writeBytes(manifest, content));
                                  }},
                      ForeignCase{"CopiedFromAnotherBackup",
                                  [](BackupSummary &test, const QString &) {
                                      ASSERT_TRUE(test.backUpWithANewReport(kSecond));
                                      ASSERT_TRUE(QFile::remove(test.summaryPath()));
                                      ASSERT_TRUE(QFile::copy(test.summaryPath(kSecond), test.summaryPath()));
                                  }},
                      ForeignCase{"AnItemGone",
                                  [](BackupSummary &, const QString &backup) {
                                      ASSERT_TRUE(QDir(backup + QStringLiteral("/ocr")).removeRecursively());
                                  }},
                      ForeignCase{"OfAnotherVersion",
                                  [](BackupSummary &test, const QString &) {
                                      ASSERT_TRUE(
                                          replaceIn(test.summaryPath(), "varn-summary 1", "varn-summary 2"));
                                  }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BackupSummary, ABackupWithoutSummaryIsWalkedAndNothingIsWrittenIntoIt)
{
    ASSERT_TRUE(QFile::remove(summaryPath())); // as a backup made before summaries
    const QString before = stateOf(backupFolder());

    const auto [code, out] = run(varntool::runList, {QStringLiteral("--json")});
    ASSERT_EQ(code, 0);
    EXPECT_EQ(listedSize(), double(foundFiles(backupPath(kFirst), false).bytes));
    EXPECT_EQ(stateOf(backupFolder()), before);
}

// ---- an archive's comment, read from its end ----

struct CommentCase
{
    const char *name;
    QByteArray comment;
    int entries = 1;
};

void PrintTo(const CommentCase &value, std::ostream *out)
{
    *out << value.name;
}

class ArchiveComment : public ::testing::TestWithParam<CommentCase>
{
protected:
    QTemporaryDir folder;
};

// Python's zipfile writes the archive and reads its comment back as the independent judge.
TEST_P(ArchiveComment, IsTheOneTheArchiveEndsWith)
{
    const QString archive = folder.path() + QStringLiteral("/a.zip");
    const QString commentFile = folder.path() + QStringLiteral("/comment");
    ASSERT_TRUE(writeBytes(commentFile, GetParam().comment));
    const QString readBack = runProgram(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    for i in range(int(sys.argv[3])): z.writestr('f%d' % i, 'data %d' % i)\n"
                        "    z.comment = open(sys.argv[2], 'rb').read()\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "print(z.comment == open(sys.argv[2], 'rb').read(), len(z.namelist()))\n"),
         archive, commentFile, QString::number(GetParam().entries)});
    ASSERT_EQ(readBack.trimmed(), QStringLiteral("True %1").arg(GetParam().entries));

    EXPECT_EQ(varnarchivecomment::read(archive), QString::fromUtf8(GetParam().comment));

    // An archive cut short has no end record: no comment, whatever the bytes before it say.
    QFile cut(archive);
    ASSERT_TRUE(cut.resize(cut.size() - 1));
    EXPECT_EQ(varnarchivecomment::read(archive), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Comments, ArchiveComment,
    ::testing::Values(CommentCase{"None", QByteArray()},
                      CommentCase{"Marks",
                                  QByteArrayLiteral("the PostgreSQL data (pgsql) in this backup is an "
                                                    "unproven file copy: why\nsecond line")},
                      CommentCase{"Utf8", QByteArrayLiteral("Prüfung \xe2\x9c\x93")},
                      CommentCase{"LongestThereIs", QByteArray(0xffff, 'x')},
                      CommentCase{"Zip64", QByteArrayLiteral("many entries"), 70000}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
