// `VarnBackupTool find` as the administrator runs it, over folder backups and archives the worker made:
// a file's versions across backups, globs, a project by its name, and what is not searched. stat,
// Python's zipfile (with its own reading of the archive's time fields) and Python's json are the
// independent judges.

#include "../shared/BackupWorkerFixture.h"
#include "VarnBackupInUse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The stamps sort as text in the order of time. A backup's name is its stamp plus ".bak", the form
// in which the tests compare what find reports.
const QString kOld = QStringLiteral("2024-05-19-23-00-01");
const QString kMiddle = QStringLiteral("2024-05-20-23-00-01");
const QString kNew = QStringLiteral("2024-05-21-23-00-01");

struct FindRun
{
    // Stays -1 when the tool crashed, so a crash can't pass for any of the exit codes 0, 1 and 2
    // that the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// One version of a file as find reports it, or as the independent tools see it.
struct Version
{
    // The backup's name with its ".bak", not the bare stamp. The kind is "folder" or "archive",
    // and the time is in milliseconds since 1970. The -1 defaults keep a version that was never
    // filled in apart from an empty file.
    QString backup;
    QString kind;
    qint64 size = -1;
    qint64 modifiedMs = -1;
};

// Compares all four fields, so one EXPECT_EQ on two lists checks the backups, kinds, sizes, times
// and order together.
bool operator==(const Version &a, const Version &b)
{
    return a.backup == b.backup && a.kind == b.kind && a.size == b.size && a.modifiedMs == b.modifiedMs;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Version. Without it a failed comparison would print raw bytes.
void PrintTo(const Version &v, std::ostream *os)
{
    *os << v.backup.toStdString() << ' ' << v.kind.toStdString() << ' ' << v.size << ' ' << v.modifiedMs;
}

class Find : public BackupWorker
{
protected:
    void SetUp() override
    {
        // No backup is made here: each test picks its own stamps and kinds, and can change the
        // server's files between them.
        makeServer();
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()}});
    }

    void backUp(const QString &stamp, bool archive)
    {
        // "1" makes an archive and "2" a folder backup. The type is set before every run, so one
        // test can mix both kinds in any order.
        selectBackupType(archive ? QStringLiteral("1") : QStringLiteral("2"));
        ASSERT_TRUE(runBackup(stamp)) << stamp.toStdString();
    }

    FindRun find(const QStringList &arguments) const
    {
        QProcess tool;
        tool.start(QStringLiteral(VARN_TOOL_PATH), QStringList{QStringLiteral("find")} + arguments);
        tool.waitForFinished(120000);
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromUtf8(tool.readAllStandardOutput()),
                QString::fromUtf8(tool.readAllStandardError())};
    }

    // The versions --json reports for path, in its order.
    static QList<Version> versionsIn(const FindRun &run, const QString &path)
    {
        QList<Version> versions;
        // Output that is no JSON array parses to an empty one, so the result is an empty list and
        // the caller's comparison fails, with no crash here.
        for (const QJsonValue &value : QJsonDocument::fromJson(run.out.toUtf8()).array()) {
            const QJsonObject found = value.toObject();
            if (found.value("path").toString() != path)
                continue;
            // The format with milliseconds is needed because the tests set times such as .250. A
            // time that can't be read becomes -1 below, which equals none of the times set.
            const QDateTime modified =
                QDateTime::fromString(found.value("modified").toString(), Qt::ISODateWithMs);
            versions.append({found.value("backup").toString(), found.value("kind").toString(),
                             static_cast<qint64>(found.value("size").toDouble()),
                             modified.isValid() ? modified.toMSecsSinceEpoch() : -1});
        }
        return versions;
    }

    // Every path --json reports for the backup stamp, sorted.
    static QStringList pathsIn(const FindRun &run, const QString &stamp)
    {
        QStringList paths;
        for (const QJsonValue &value : QJsonDocument::fromJson(run.out.toUtf8()).array())
            if (value.toObject().value("backup").toString() == stamp + QStringLiteral(".bak"))
                paths << value.toObject().value("path").toString();
        // Sorting drops the tool's own order, so lists compared with this result must be written
        // in code unit order. The order of versions is checked through versionsIn instead.
        paths.sort();
        return paths;
    }

    // The version of a folder backup's file as stat(1) sees it.
    Version statOf(const QString &stamp, const QString &path) const
    {
        // %.3Y prints seconds with three decimals, and dropping the dot turns them into
        // milliseconds: "3 1700000000.250" becomes "3 1700000000250", size 3 and time
        // 1700000000250. The size has no dot to lose.
        const QStringList fields =
            runProgram(QStringLiteral("stat"),
                       {QStringLiteral("--format=%s %.3Y"), backupPath(stamp) + QLatin1Char('/') + path})
                .trimmed()
                .remove(QLatin1Char('.'))
                .split(QLatin1Char(' '));
        return {stamp + QStringLiteral(".bak"), QStringLiteral("folder"), fields.value(0).toLongLong(),
                fields.value(1).toLongLong()};
    }

    // The version of an archive's entry as Python's zipfile reads it: the size, and the time of the
    // entry's NTFS extra field (100 ns since 1601).
    Version zipfileOf(const QString &stamp, const QString &path) const
    {
        // Walks the extra blocks, each a two-byte tag and a two-byte size before its data. In the
        // NTFS block, 4 bytes of header, 4 reserved and 4 of attribute tag and size come before
        // the modification time, hence bytes 12 to 20. Subtracting the ticks from 1601 to 1970 and
        // dividing by 10000 gives milliseconds since 1970. Without such a block the time prints as
        // -1.
        const QString script = QStringLiteral(
            "import struct, sys, zipfile\n"
            "info = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
            "extra, ms = info.extra, -1\n"
            "while len(extra) >= 4:\n"
            "    tag, size = struct.unpack('<HH', extra[:4])\n"
            "    if tag == 0x000a:\n"
            "        ms = (struct.unpack('<Q', extra[12:20])[0] - 116444736000000000) // 10000\n"
            "    extra = extra[4 + size:]\n"
            "print(info.file_size, ms)\n");
        const QStringList fields = runProgram(QStringLiteral("/usr/bin/python3"),
                                              {QStringLiteral("-c"), script, backupPath(stamp), path})
                                       .trimmed()
                                       .split(QLatin1Char(' '));
        return {stamp + QStringLiteral(".bak"), QStringLiteral("archive"), fields.value(0).toLongLong(),
                fields.value(1).toLongLong()};
    }

    // Gives the server's file content and a modification time to the millisecond.
    void writeVersion(const QString &relative, const QByteArray &content, const QString &epochSeconds)
    {
        // The content goes first, because writing it would move the modification time that touch
        // sets. touch reads "@" plus a number as seconds since 1970 and prints nothing on success.
        server.writeFile(relative, content);
        ASSERT_EQ(runProgram(QStringLiteral("touch"),
                             {QStringLiteral("-d"), QLatin1Char('@') + epochSeconds, server.path(relative)}),
                  QString());
    }
};

// ---- a file's versions ----

TEST_F(Find, AFileChangedAcrossThreeBackupsIsFoundInEachNewestFirstWithItsSizeAndTime)
{
    // The three contents are 3, 18 and 26 bytes long and their times differ too, so a version
    // credited to the wrong backup can't compare equal.
    const QString file = QStringLiteral("etender/e.xml");
    writeVersion(file, "one", QStringLiteral("1700000000.250"));
    backUp(kOld, false);
    writeVersion(file, "the second version", QStringLiteral("1700100000.5"));
    backUp(kMiddle, true);
    writeVersion(file, "the third version, longest", QStringLiteral("1700200000.125"));
    backUp(kNew, false);

    const FindRun json = find({file, QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    // Listed from newest to oldest. versionsIn keeps the order of the JSON, so the comparison also
    // proves the sorting across both kinds of backup.
    const QList<Version> expected{statOf(kNew, file), zipfileOf(kMiddle, file), statOf(kOld, file)};
    EXPECT_EQ(versionsIn(json, file), expected) << json.out.toStdString();
    // Checks the judges themselves: if stat or the Python script misread a time the same way as
    // the tool, the comparison above would still pass.
    EXPECT_EQ(expected.at(0).modifiedMs, 1700200000125) << "the independent tools read the times set";
    EXPECT_EQ(expected.at(1).modifiedMs, 1700100000500);
    EXPECT_EQ(expected.at(2).size, 3);

    // The text output gives the same versions: Python reads the JSON and writes the lines the text shows.
    const FindRun text = find({file});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    // The arguments after the script become $0 and $1, so the tool's path and the file reach the
    // shell without being quoted into the command.
    const QString fromJson = runProgram(
        QStringLiteral("/usr/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("\"$0\" find \"$1\" --json | /usr/bin/python3 -c 'import json, sys\n"
                        "for f in json.load(sys.stdin): print(f[\"path\"], f[\"backup\"], f[\"kind\"], "
                        "f[\"size\"])'"),
         QStringLiteral(VARN_TOOL_PATH), file});
    // In the text output an unindented line is a path and the indented lines below it are its
    // versions. Putting the path before the first three columns rebuilds Python's lines, such as
    // "etender/e.xml 2024-05-21-23-00-01.bak folder 26".
    QStringList fromText;
    QString path;
    for (const QString &line : text.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!line.startsWith(QLatin1Char(' ')))
            path = line;
        else
            fromText << QStringList{path, fields.value(0), fields.value(1), fields.value(2)}.join(' ');
    }
    EXPECT_EQ(fromText, fromJson.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) << text.out.toStdString();
    // The text shows local time in whole seconds, so the .500 of the middle version is cut off.
    // Tool and test must run in the same time zone.
    EXPECT_TRUE(text.out.contains(
        QStringLiteral("modified ") +
        QDateTime::fromMSecsSinceEpoch(1700100000500).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))))
        << text.out.toStdString();
}

// ---- globs ----

struct GlobCase
{
    const char *pattern;
    // Must be sorted, as pathsIn returns them. An empty list also means that exit code 1 is
    // expected.
    QStringList paths; // found in both backups
};

TEST_F(Find, GlobsMatchThePathsBelowTheItemsInFolderBackupsAndArchivesAlike)
{
    backUp(kOld, false);
    backUp(kNew, true);
    const QString database = QStringLiteral("VarnServerDB.db");
    const QList<GlobCase> cases{
        {"**/*.txt", {"ocr/scan/1.txt", "projects/readme.txt", "report/r.txt"}},
        {"*.txt", {"ocr/scan/1.txt", "projects/readme.txt", "report/r.txt"}}, // a name in any folder
        {"ocr/**", {"ocr/scan/1.txt"}},
        {"pgsql/*", {"pgsql/PG_VERSION"}}, // "*" stays within one folder
        {"pgsql/**/123", {"pgsql/base/1/123"}},
        {"pgsql/base/**/123", {"pgsql/base/1/123"}},
        {"r?txt", {"report/r.txt"}},
        {"report?r.txt", {}}, // "?" is no "/"
        {"r.tx?", {"report/r.txt"}},
        {"/VarnServerDB.db", {database}},
        {"PG_VERSION", {"pgsql/PG_VERSION"}},
        {"projects/*a.Varn", {"projects/" + kListed + "a.Varn"}},
    };
    for (const GlobCase &glob : cases) {
        const FindRun run = find({QString::fromUtf8(glob.pattern), QStringLiteral("--json")});
        EXPECT_EQ(run.exitCode, glob.paths.isEmpty() ? 1 : 0) << glob.pattern << run.err.toStdString();
        EXPECT_EQ(pathsIn(run, kOld), glob.paths) << glob.pattern;
        EXPECT_EQ(pathsIn(run, kNew), glob.paths) << glob.pattern;
    }
    // The marks a backup keeps beside its items are no files of the server.
    EXPECT_EQ(find({QStringLiteral(".varn-manifest")}).exitCode, 1);
}

// ---- a project by its name ----

TEST_F(Find, AProjectFoundByItsNameListsItsFilesInTheBackupsWhereItHadThatName)
{
    const QString database = server.path(QStringLiteral("VarnServerDB.db"));
    const QString setName = QStringLiteral("UPDATE Project SET Name = '%1' WHERE ProjectGUID = '%2';");
    ASSERT_EQ(sqliteAnswer(database, setName.arg(QStringLiteral("Harbour"), kListed)), QString());
    backUp(kOld, true);
    // Added after the first backup, so the log can appear only from the middle one on. It shows
    // that a project's files include those in folders starting with its GUID.
    server.makeTree({QStringLiteral("projects/%1_log1/day1.log").arg(kListed)});
    backUp(kMiddle, false);
    ASSERT_EQ(sqliteAnswer(database, setName.arg(QStringLiteral("Harbour West"), kListed)), QString());
    backUp(kNew, true);

    // The name must match whole: the newest backup holds "Harbour West" and must give nothing,
    // though it starts with the name sought. Each backup is judged by the database it carries, not
    // by the server's present one.
    const FindRun run = find({QStringLiteral("Harbour"), QStringLiteral("--json")});

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(pathsIn(run, kOld), QStringList{"projects/" + kListed + "a.Varn"});
    EXPECT_EQ(pathsIn(run, kMiddle),
              (QStringList{"projects/" + kListed + "_log1/day1.log", "projects/" + kListed + "a.Varn"}));
    EXPECT_EQ(pathsIn(run, kNew), QStringList()) << "renamed by then";
    EXPECT_EQ(temp.entries(), QStringList()) << "the copy of an archive's database is gone";
    EXPECT_EQ(find({QStringLiteral("Harbour West")}).exitCode, 0);
}

// ---- what is not searched ----

TEST_F(Find, BackupsUnfinishedBeingRemovedOrClaimedByRetentionAreNotSearched)
{
    backUp(kOld, false);
    backUp(kMiddle, true);
    // Both leftovers are full copies of a good backup that holds the file sought, so only the
    // ending of their names can keep them out. One is dated before the real backups and one after.
    for (const QString &leftover : {QStringLiteral("2024-05-22-23-00-01.bak.unfinished"),
                                    QStringLiteral("2024-05-18-23-00-01.bak.removing")})
        runProgram(QStringLiteral("cp"),
                   {QStringLiteral("-a"), backupPath(kOld), backupFolder() + QLatin1Char('/') + leftover});
    const QString pattern = QStringLiteral("report/r.txt");
    {
        // The claim lasts until the end of this block, so find runs while it is held. The last
        // check, outside the block, relies on its release there.
        VarnBackupRemovalClaim claim(backupPath(kMiddle));
        ASSERT_TRUE(claim.isHeld());
        const FindRun run = find({pattern, QStringLiteral("--json")});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        QStringList backups;
        for (const Version &version : versionsIn(run, pattern))
            backups << version.backup;
        EXPECT_EQ(backups, QStringList{kOld + ".bak"});
    }
    EXPECT_EQ(versionsIn(find({pattern, QStringLiteral("--json")}), pattern).size(), 2)
        << "listed again once retention let it go";
}

TEST_F(Find, ArchivesWhoseDataIsDamagedStillListFromTheirCentralDirectory)
{
    backUp(kMiddle, true);
    backUp(kNew, true);
    // Every byte before the central directory, the local headers included, overwritten.
    for (const QString &stamp : {kMiddle, kNew}) {
        // start_dir is the offset of the central directory. Writing exactly that many bytes in
        // place keeps the file's length, so the directory's position stays right.
        runProgram(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import sys, zipfile\n"
                                   "start = zipfile.ZipFile(sys.argv[1]).start_dir\n"
                                   "with open(sys.argv[1], 'r+b') as f: f.write(b'\\xa5' * start)\n"),
                    backupPath(stamp)});
        // Makes sure that the damage is real; with the data intact, the test would prove nothing.
        ASSERT_NE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-tq"), backupPath(stamp)}),
                  QStringLiteral("No errors detected in compressed data"));
    }
    // Entries ending in "/" are folders, which find does not report, so they are left out.
    const QString entries =
        runProgram(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import sys, zipfile\n"
                                   "print(' '.join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() "
                                   "if not n.endswith('/'))))"),
                    backupPath(kNew)});

    const FindRun run = find({QStringLiteral("**"), QStringLiteral("--json")});

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString file = QStringLiteral("report/r.txt");
    // zipfile also takes the size and the extra field from the central directory, so it can still
    // judge these archives.
    EXPECT_EQ(versionsIn(run, file), (QList<Version>{zipfileOf(kNew, file), zipfileOf(kMiddle, file)}));
    EXPECT_EQ(pathsIn(run, kNew).join(' '), entries.trimmed());

    // A name could be a project's: the lookup needs the databases' data, and says once that it failed.
    const FindRun byName = find({QStringLiteral("r.txt")});
    EXPECT_EQ(byName.exitCode, 0) << byName.err.toStdString();
    EXPECT_TRUE(byName.out.startsWith(file + QLatin1Char('\n'))) << byName.out.toStdString();
    // The failures of both archives are gathered into one message that names the range from newest
    // to oldest. Finding the file by its name still succeeds, so the exit code stays 0.
    EXPECT_TRUE(byName.err.startsWith(
        QStringLiteral("VarnBackupTool: 2 backups, %1.bak to %2.bak: project names not looked up: ")
            .arg(kNew, kMiddle)))
        << byName.err.toStdString();
    EXPECT_EQ(byName.err.count(QLatin1Char('\n')), 1) << byName.err.toStdString();
}

// A folder backup made before backups carried a manifest, or whose manifest is damaged, is listed from
// its folder as stat sees it.
TEST_F(Find, AFolderBackupWithoutAUsableManifestIsListedFromItsFolder)
{
    backUp(kOld, false);
    backUp(kNew, false);
    const QString manifest = QStringLiteral("/.varn-manifest");
    ASSERT_TRUE(QFile::remove(backupPath(kOld) + manifest));
    QFile damaged(backupPath(kNew) + manifest);
    ASSERT_TRUE(damaged.open(QIODevice::Append));
    // The original lines all remain, yet the manifest must be rejected as a whole. The file is
    // closed before find runs, or the added line could still sit in QFile's buffer.
    damaged.write("one more line\n");
    damaged.close();

    const QString file = QStringLiteral("ocr/scan/1.txt");
    const FindRun run = find({QStringLiteral("ocr/**"), QStringLiteral("--json")});

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(versionsIn(run, file), (QList<Version>{statOf(kNew, file), statOf(kOld, file)}));
    EXPECT_EQ(pathsIn(run, kOld), QStringList{file});
    EXPECT_TRUE(
        run.err.startsWith(QStringLiteral("VarnBackupTool: %1.bak: its manifest is damaged").arg(kNew)))
        << run.err.toStdString();
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << "a backup without a manifest is no fault";
    // The damaged manifest lies in a folder that is now listed from disk, and must still not be
    // reported as a file of the server.
    EXPECT_EQ(find({QStringLiteral(".varn-manifest")}).exitCode, 1);
}

TEST_F(Find, NothingFoundAndWrongUseHaveTheirExitCodes)
{
    backUp(kNew, true);
    const FindRun none = find({QStringLiteral("REPORT/r.txt")}); // letter case counts on Linux
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.out.startsWith(QStringLiteral("No backup in "))) << none.out.toStdString();
    // "*" does not cross into ocr/scan, so nothing matches. The output must still be a valid,
    // empty JSON array, so that a script can parse it without a special case.
    const FindRun noneJson = find({QStringLiteral("ocr/*.txt"), QStringLiteral("--json")});
    EXPECT_EQ(noneJson.exitCode, 1);
    EXPECT_EQ(noneJson.out.trimmed(), QStringLiteral("[\n]"));

    // In turn: no pattern, two patterns, an unknown option and an empty pattern. Each gets exit
    // code 2, apart from the 1 for nothing found, and one line on the error output.
    for (const QStringList &wrong :
         {QStringList{}, QStringList{"a", "b"}, QStringList{"a", "--bogus"}, QStringList{""}}) {
        const FindRun run = find(wrong);
        EXPECT_EQ(run.exitCode, 2) << wrong.join(' ').toStdString();
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    }
    const FindRun help = find({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("without '/' also matches a file's name in any folder")));
    EXPECT_TRUE(runProgram(QStringLiteral(VARN_TOOL_PATH), {QStringLiteral("--help")})
                    .contains(QStringLiteral("\n  find ")));
}

} // namespace
