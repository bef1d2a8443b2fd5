// Content hashes of folder backups: the manifest each folder backup carries, `verify` holding every file
// to it, and what verify found steering the next backup. xxhsum, the link counts of stat and the access
// times of the server's files are the independent judges.

#include "../shared/BackupWorkerFixture.h"
#include "ToolCommon.h"
#include "VarnRestore.h"

#include <QDirIterator>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFirst = QStringLiteral("2024-05-19-23-00-00");
const QString kSecond = QStringLiteral("2024-05-20-23-00-00");
const QString kThird = QStringLiteral("2024-05-21-23-00-00");
const QStringList kFolderItems{"projects", "ocr", "report", "etender", "pgsql"};

struct stat statOf(const QByteArray &path)
{
    struct stat info
    {
    };
    ::lstat(path.constData(), &info);
    return info;
}

// Changes one byte in the middle of a file in place and puts its modification time back: damage that
// size and time do not show, as a failing sector or an edit in the wrong folder leaves it.
void flipByteKeepingTime(const QByteArray &path)
{
    const struct stat before = statOf(path);
    const int fd = ::open(path.constData(), O_RDWR);
    ASSERT_GE(fd, 0) << path.constData();
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, before.st_size / 2), 1);
    byte ^= 0x20;
    ASSERT_EQ(::pwrite(fd, &byte, 1, before.st_size / 2), 1);
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The first field of a program's output, which reads raw bytes (names that are not text included).
QByteArray firstField(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return process.readAllStandardOutput().split(' ').first().trimmed();
}

// Runs a shell command in folder; empty when it said nothing.
QString runIn(const QString &folder, const QString &command)
{
    return runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && ") + command, QStringLiteral("sh"), folder});
}

class ContentHashes : public BackupWorker
{
protected:
    void SetUp() override
    {
        makeServer();
        server.writeConfig({{QStringLiteral("BackUpParameters/backuppath"), backupFolder()}});
    }

    QByteArray in(const QString &stamp, const QByteArray &relative) const
    {
        return QFile::encodeName(backupPath(stamp)) + '/' + relative;
    }

    // `VarnBackupTool verify` with arguments: its exit code and everything it wrote.
    std::pair<int, QString> verify(const QStringList &arguments)
    {
        QString out;
        QTextStream outStream(&out);
        QTextStream errStream(&out);
        varntool::ToolOutput output{outStream, errStream};
        const int code = varntool::runVerify(arguments, output);
        outStream.flush();
        errStream.flush();
        return {code, out};
    }

    // The manifest line of a backup's file, found by its escaped name.
    QByteArray manifestLine(const QString &stamp, const QByteArray &escapedName) const
    {
        QFile manifest(backupPath(stamp) + QStringLiteral("/.varn-manifest"));
        if (!manifest.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : manifest.readAll().split('\n')) {
            if (line.endsWith(' ' + escapedName))
                return line;
        }
        return {};
    }

    // `VarnBackupTool` itself, in this test's server and temporary folder: its exit code and output.
    struct ToolRun
    {
        int exitCode = -1;
        QString out;
    };
    ToolRun tool(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VARN_TOOL_PATH), arguments);
        process.waitForFinished(120000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAll())};
    }

    // "<modified ns> <mode, octal>" of each file below folder whose time or mode is not what the
    // manifest of the backup stamp lists for it, as stat(1) reports them.
    QStringList differFromManifest(const QString &stamp, const QString &folder) const
    {
        QFile manifest(backupPath(stamp) + QStringLiteral("/.varn-manifest"));
        if (!manifest.open(QIODevice::ReadOnly))
            return {QStringLiteral("no manifest")};
        QStringList names;
        QStringList listed;
        for (const QByteArray &line : manifest.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 5 || fields[0].size() != 32)
                continue;
            names << QString::fromUtf8(fields[4]);
            listed << QString::fromUtf8(fields[2] + ' ' + fields[3]);
        }
        const QStringList seen = runIn(folder, QStringLiteral("stat --format='%.9Y %a' ") + names.join(' '))
                                     .remove(QLatin1Char('.'))
                                     .split('\n', Qt::SkipEmptyParts);
        QStringList differing;
        for (int i = 0; i < names.size(); ++i) {
            if (seen.value(i) != listed.at(i))
                differing << names.at(i) + QStringLiteral(": ") + seen.value(i) +
                                 QStringLiteral(" instead of ") + listed.at(i);
        }
        return differing;
    }

    // xxhsum's own XXH3-128 of a file below a backup, run in the backup folder (the shell passes the
    // bytes of the name through as they are).
    QByteArray xxhsumOf(const QString &stamp, const QString &pattern) const
    {
        return firstField(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && xxhsum -H2 %1").arg(pattern),
                           QStringLiteral("sh"), backupPath(stamp)});
    }
};

TEST_F(ContentHashes, EveryFileIsInTheManifestWithTheHashXxhsumComputes)
{
    const QByteArray oddName = QFile::encodeName(server.path(QStringLiteral("report"))) + "/caf\xe9 1%.txt";
    const int fd = ::open(oddName.constData(), O_CREAT | O_WRONLY, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "caf\xe9 bytes", 10), 10);
    ::close(fd);
    ASSERT_TRUE(runBackup(kFirst));

    // Every file (the database copy included) has its line; the name that is not text is escaped.
    const QStringList files =
        runProgram(QStringLiteral("find"),
                   {backupPath(kFirst), QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("!"),
                    QStringLiteral("-name"), QStringLiteral(".varn-*")})
            .split('\n', Qt::SkipEmptyParts);
    QFile manifest(backupPath(kFirst) + QStringLiteral("/.varn-manifest"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    EXPECT_EQ(lines.size(), files.size() + 3) << "header, one line per file, end line, nothing after it";
    const QByteArray line = manifestLine(kFirst, "report/caf%E9%201%25.txt");
    ASSERT_FALSE(line.isEmpty());
    EXPECT_EQ(line.split(' ')[0], xxhsumOf(kFirst, QStringLiteral("report/caf*")));
    EXPECT_EQ(line.split(' ')[1], "10");
    EXPECT_EQ(line.split(' ')[3], "640");
    EXPECT_EQ(manifestLine(kFirst, "VarnServerDB.db").split(' ')[0],
              xxhsumOf(kFirst, QStringLiteral("VarnServerDB.db")));

    // verify reads the odd name back under its own bytes and names it when it is damaged.
    EXPECT_EQ(verify({kFirst + ".bak"}).first, 0);
    flipByteKeepingTime(in(kFirst, "report/caf\xe9 1%.txt"));
    const auto [code, out] = verify({kFirst + ".bak"});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.contains(
        QStringLiteral("  report/caf\\xe9 1%.txt: damaged: its content differs from the manifest")))
        << out.toStdString();
}

TEST_F(ContentHashes, AByteChangedInALinkedFileIsNamedInEveryBackupAndCopiedAfreshByTheNext)
{
    const QByteArray damaged = "projects/readme.txt";
    ASSERT_TRUE(runBackup(kFirst));
    ASSERT_TRUE(runBackup(kSecond));
    ASSERT_EQ(statOf(in(kSecond, damaged)).st_nlink, 2u) << "linked to the first backup";

    flipByteKeepingTime(in(kFirst, damaged));
    const auto [code, out] = verify({QStringLiteral("--all")});

    EXPECT_EQ(code, 1);
    for (const QString &stamp : {kFirst, kSecond})
        EXPECT_TRUE(
            out.contains(stamp + QStringLiteral(".bak: DAMAGED\n  projects/readme.txt: damaged: its content "
                                                "differs from the manifest\n")))
            << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("\n  ")), 2) << "nothing else is named: " << out.toStdString();
    const VarnRestoreOutcome restore =
        restoreBackup(backupPath(kSecond), server.root() + QStringLiteral("/restored"));
    EXPECT_EQ(restore.result, RestoreDamaged) << restore.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/restored/projects")));

    ASSERT_TRUE(runBackup(kThird));
    EXPECT_EQ(statOf(in(kThird, damaged)).st_nlink, 1u) << "copied afresh from the server";
    EXPECT_EQ(
        runProgram(QStringLiteral("cmp"), {server.path(damaged), QFile::decodeName(in(kThird, damaged))}),
        QString());
    EXPECT_EQ(statOf(in(kThird, "report/r.txt")).st_nlink, 3u)
        << "every other unchanged file is still linked";
    EXPECT_EQ(verify({kThird + ".bak"}).first, 0);
    EXPECT_EQ(manifestLine(kThird, damaged).split(' ')[0], xxhsumOf(kThird, QString::fromLatin1(damaged)));
}

struct Damage
{
    const char *label;
    std::function<void(const QByteArray &backup)> apply;
    QString named; // "  entry: reason" as verify writes it
};

TEST_F(ContentHashes, EachKindOfDamageIsNamedOnce)
{
    const auto run = [](const QString &command) {
        return [command](const QByteArray &backup) {
            ASSERT_EQ(runIn(QFile::decodeName(backup), command), QString());
        };
    };
    const std::vector<Damage> damages = {
        {"ContentChanged", [](const QByteArray &b) { flipByteKeepingTime(b + "/pgsql/base/1/123"); },
         "  pgsql/base/1/123: damaged: its content differs from the manifest"},
        {"Grown", run("echo more >> report/r.txt"), "  report/r.txt: holds 9 bytes instead of 4"},
        {"Removed", run("rm projects/.hidden"), "  projects/.hidden: missing"},
        {"Added", run("echo new > projects/new.txt"), "  projects/new.txt: not in the manifest"},
        {"ManifestByteChanged", run("sed -i 's/ projects/ Projects/' .varn-manifest"),
         "  .varn-manifest: damaged: its content differs from its own hash"},
        {"ManifestCut", run("head -c -40 .varn-manifest > m && cat m > .varn-manifest && rm m"),
         "  .varn-manifest: damaged: not a whole manifest"},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.label);
        QDir(backupPath(kFirst)).removeRecursively();
        ASSERT_TRUE(runBackup(kFirst));
        damage.apply(QFile::encodeName(backupPath(kFirst)));
        const auto [code, out] = verify({kFirst + ".bak"});
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(out.contains(damage.named + '\n')) << out.toStdString();
        EXPECT_EQ(out.count(QStringLiteral("\n  ")), 1) << out.toStdString();
    }
}

// Bytes unchanged, time or mode not: an antivirus scan, an administrator opening a file, a copy tool.
struct Drift
{
    const char *file;
    const char *command; // run in the backup
    const char *named;   // what verify says of it
};

const std::vector<Drift> kDrifts = {
    {"etender/e.xml", "touch -d 2001-01-01 etender/e.xml", "its modification time differs from the manifest"},
    {"ocr/scan/1.txt", "chmod 600 ocr/scan/1.txt", "its permissions differ from the manifest"},
    {"projects/readme.txt", "chmod 640 projects/readme.txt && touch -d 2002-02-02 projects/readme.txt",
     "its modification time and permissions differ from the manifest"},
};

void applyDrifts(const QString &backup)
{
    for (const Drift &drift : kDrifts)
        ASSERT_EQ(runIn(backup, QString::fromLatin1(drift.command)), QString()) << drift.command;
}

TEST_F(ContentHashes, AFileWhoseOnlyTimeOrModeChangedIsAWarningAndRestoresWithTheManifests)
{
    ASSERT_TRUE(runBackup(kFirst));
    ASSERT_EQ(differFromManifest(kFirst, backupPath(kFirst)), QStringList());
    applyDrifts(backupPath(kFirst));
    ASSERT_EQ(differFromManifest(kFirst, backupPath(kFirst)).size(), int(kDrifts.size()));

    const ToolRun verify = tool({QStringLiteral("verify"), kFirst + ".bak"});
    EXPECT_EQ(verify.exitCode, 4) << verify.out.toStdString();
    EXPECT_TRUE(verify.out.startsWith(kFirst + QStringLiteral(".bak: OK"))) << verify.out.toStdString();
    for (const Drift &drift : kDrifts)
        EXPECT_TRUE(verify.out.contains(QStringLiteral("\n  warning: %1: %2").arg(drift.file, drift.named)))
            << verify.out.toStdString();
    EXPECT_EQ(verify.out.count(QStringLiteral("warning: ")), int(kDrifts.size())) << verify.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(backupPath(kFirst) + QStringLiteral("/.varn-damaged")))
        << "no content differs: nothing is recorded as damaged";

    const QString target = server.root() + QStringLiteral("/restored");
    const ToolRun restore =
        tool({QStringLiteral("restore"), kFirst + ".bak", QStringLiteral("--to"), target});
    ASSERT_EQ(restore.exitCode, 0) << restore.out.toStdString();
    for (const Drift &drift : kDrifts) {
        EXPECT_TRUE(restore.out.contains(QStringLiteral("Warning: %1: %2").arg(drift.file, drift.named)))
            << restore.out.toStdString();
        const QString restored = target + QLatin1Char('/') + QString::fromLatin1(drift.file);
        EXPECT_EQ(runProgram(QStringLiteral("cmp"), {server.path(QString::fromLatin1(drift.file)), restored}),
                  QString());
    }
    EXPECT_EQ(differFromManifest(kFirst, target), QStringList())
        << "every file has the manifest's time and mode";
    EXPECT_EQ(differFromManifest(kFirst, backupPath(kFirst)).size(), int(kDrifts.size()))
        << "the backup itself is left as it is";
}

// A hard link shares its file's time and mode: a file of the backup before whose time or mode changed is
// copied afresh, so that the new backup's files are as its manifest lists them and the old one's stay as
// they are. Also when the same change was made on the server: that file is then like the live one but
// not like its manifest line.
TEST_F(ContentHashes, ANextBackupCopiesWhatDriftedInTheOneBeforeAndLeavesThatOneAsItIs)
{
    ASSERT_TRUE(runBackup(kFirst));
    applyDrifts(backupPath(kFirst));
    const QString sameChange = QStringLiteral("chmod 600 report/r.txt");
    ASSERT_EQ(runIn(backupPath(kFirst), sameChange), QString());
    ASSERT_EQ(runIn(server.serverPath(), sameChange), QString());
    EXPECT_EQ(tool({QStringLiteral("verify"), QStringLiteral("--all")}).exitCode, 4);
    const auto filesOf = [](const QString &backup) {
        return runIn(backup, QStringLiteral("find . -type f -printf '%P %i %T@ %m\\n' | sort"));
    };
    const QString firstBefore = filesOf(backupPath(kFirst));

    ASSERT_TRUE(runBackup(kSecond));

    EXPECT_EQ(filesOf(backupPath(kFirst)), firstBefore);
    for (const Drift &drift : kDrifts)
        EXPECT_EQ(statOf(in(kSecond, drift.file)).st_nlink, 1u) << drift.file << " is copied";
    EXPECT_EQ(statOf(in(kSecond, "report/r.txt")).st_nlink, 1u) << "copied";
    EXPECT_EQ(statOf(in(kSecond, "projects/.hidden")).st_nlink, 2u) << "an untouched file is still linked";
    EXPECT_EQ(differFromManifest(kSecond, backupPath(kSecond)), QStringList());
    const ToolRun verify = tool({QStringLiteral("verify"), kSecond + ".bak"});
    EXPECT_EQ(verify.exitCode, 0) << verify.out.toStdString();
}

TEST_F(ContentHashes, ABaseWithoutAWholeManifestLendsNoFileAndOneWithoutAnyVerifiesWithANote)
{
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "manifest removed" : "manifest damaged");
        QDir(backupPath(kFirst)).removeRecursively();
        QDir(backupPath(kSecond)).removeRecursively();
        ASSERT_TRUE(runBackup(kFirst));
        const QString manifest = backupPath(kFirst) + QStringLiteral("/.varn-manifest");
        if (removed)
            ASSERT_TRUE(QFile::remove(manifest));
        else
            ASSERT_EQ(runProgram(QStringLiteral("sed"),
                                 {QStringLiteral("-i"), QStringLiteral("2s/^/0/"), manifest}),
                      QString());

        const auto [code, out] = verify({kFirst + ".bak"});
        EXPECT_EQ(code, removed ? 0 : 1) << out.toStdString();
        EXPECT_EQ(out.contains(QStringLiteral("note: no content hashes")), removed) << out.toStdString();

        ASSERT_TRUE(runBackup(kSecond));
        EXPECT_EQ(statOf(in(kSecond, "report/r.txt")).st_nlink, 1u) << "no hash to take over: copied";
        EXPECT_EQ(verify({kSecond + ".bak"}).first, 0);
    }
}

TEST_F(ContentHashes, AnUnchangedTreeReadsNoFileContents)
{
    ASSERT_TRUE(runBackup(kFirst));
    // Access times set before the modification times: under relatime, strictatime and lazytime every read
    // moves them to now. Only the database is read on purpose (SQLite copies it).
    QStringList files;
    for (const QString &item : kFolderItems) {
        QDirIterator walk(server.path(item), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files << walk.next();
    }
    ASSERT_GE(files.size(), 8);
    const auto ageAccessTimes = [&files] {
        for (const QString &file : files) {
            const struct timespec times[2] = {{978307200, 0}, {0, UTIME_OMIT}}; // 2001-01-01
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        }
    };
    ageAccessTimes();
    runProgram(QStringLiteral("cat"), {files.first()});
    if (statOf(QFile::encodeName(files.first())).st_atim.tv_sec == 978307200)
        GTEST_SKIP() << "this file system does not record reads (noatime)";
    ageAccessTimes();

    const qint64 mark = logMark();
    ASSERT_TRUE(runBackup(kSecond));

    // find reads the access times itself.
    QStringList read;
    for (const QString &item : kFolderItems) {
        for (const QString &line :
             runProgram(QStringLiteral("find"),
                        {server.path(item), QStringLiteral("-type"), QStringLiteral("f"),
                         QStringLiteral("-printf"), QStringLiteral("%A@ %p\\n")})
                 .split('\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith(QStringLiteral("978307200.")))
                read << line;
        }
    }
    EXPECT_TRUE(read.isEmpty()) << read.join('\n').toStdString();
    EXPECT_TRUE(
        logMessagesSince(mark).contains(QStringLiteral("DEBUG folder backup %1: 0 files copied, %2 linked")
                                            .arg(backupPath(kSecond))
                                            .arg(files.size())))
        << logMessagesSince(mark).join('\n').toStdString();
}

} // namespace
