// Server locations, serverconfig.ini lookups and the backup settings with their defaults.

#include "TempServer.h"
#include "VarnBackupAttempt.h"
#include "VarnServerConfig.h"
#include "VarnUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

namespace {

// One configuration and the three values read back from it. A case gives only the keys it is
// about, and the other columns then hold the defaults 23:00, 20 and 2.
struct SettingsCase
{
    const char *name;
    QList<QPair<QString, QString>> config; // empty list: no serverconfig.ini at all
    QString backupTime;
    int backupDays;
    int backupType;
};

void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackupSettingsTable : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P(BackupSettingsTable, ReadsValueOrDefault)
{
    const SettingsCase &c = GetParam();
    TempServer server;
    server.install();
    // Writing nothing at all keeps the file absent for the "NoFile" case, which differs from a
    // file without the keys.
    if (!c.config.isEmpty())
        server.writeConfig(c.config);

    const VarnServerConfig config;
    EXPECT_EQ(config.getBackupTime(), c.backupTime);
    EXPECT_EQ(config.getBackupDays(), c.backupDays);
    // The backup type is read through the shared VarnUtils instance, while time and days come from
    // the config object.
    EXPECT_EQ(VarnUtils::getInstance()->getBackupType(), c.backupType);
}

// The part before the slash is the section of the ini file and the part after it the key.
const QString kTime = QStringLiteral("BackUpParameters/backuptime");
const QString kDays = QStringLiteral("BackUpParameters/backupdays");
const QString kType = QStringLiteral("BackupAndRestoreOption/BackupType");

// Text that isn't a whole number falls back to 20 for the days, as "7x" and a blank do, but "-3"
// is a number and comes through unchanged. The type behaves differently: "abc" reads as 0, and the
// default of 2 applies only where the key is absent. A time of "7:30" is returned without a
// leading zero.
INSTANTIATE_TEST_SUITE_P(
    Settings, BackupSettingsTable,
    ::testing::Values(SettingsCase{"NoFile", {}, "23:00", 20, 2},
                      SettingsCase{"DaysZero", {{kDays, "0"}}, "23:00", 0, 2},
                      SettingsCase{"DaysNegative", {{kDays, "-3"}}, "23:00", -3, 2},
                      SettingsCase{"DaysNotANumber", {{kDays, "7x"}}, "23:00", 20, 2},
                      SettingsCase{"DaysEmpty", {{kDays, " "}}, "23:00", 20, 2},
                      SettingsCase{"TimeOneDigitHourKept", {{kTime, "7:30"}}, "7:30", 20, 2},
                      SettingsCase{"TimeGiven", {{kTime, "01:15"}}, "01:15", 20, 2},
                      SettingsCase{"TypeArchive", {{kType, "1"}}, "23:00", 20, 1},
                      SettingsCase{"TypeNotANumber", {{kType, "abc"}}, "23:00", 20, 0},
                      SettingsCase{"TypeFolder", {{kType, "2"}}, "23:00", 20, 2}),
    [](const ::testing::TestParamInfo<SettingsCase> &info) { return std::string(info.param.name); });

TEST(BackupSettings, DefaultFoldersAreCreatedAndFileIsNotWritten)
{
    TempServer server;
    server.install();
    const VarnServerConfig config;
    // The expected paths are built with the platform's separator because the comparison is made on
    // plain strings.
    const QString separator = QDir::separator();

    // The two getters have to run before the folder checks below, since asking for a default
    // folder is what creates it.
    EXPECT_EQ(config.getBackupPath(), server.serverPath() + separator + "ServerProjBackUp");
    EXPECT_EQ(config.getProjectsPath(), server.serverPath() + separator + "projects");
    EXPECT_TRUE(QFileInfo(server.path("ServerProjBackUp")).isDir());
    EXPECT_TRUE(QFileInfo(server.path("projects")).isDir());
    EXPECT_FALSE(QFileInfo::exists(server.path("serverconfig.ini")));
    // The default is computed for the caller and not stored, so a direct lookup of the key still
    // finds no value after the getter has returned a path.
    EXPECT_FALSE(VarnUtils::getInstance()->getConfigValue("BackUpParameters", "backuppath").isValid());
}

TEST(BackupSettings, StoredFoldersAreReturnedAsStoredAndNotCreated)
{
    TempServer server;
    server.install();
    // Neither this folder nor its parent exists, so the checks at the end would notice if a getter
    // created any part of the path down to it.
    const QString missingBackup = server.root() + "/no-such-drive/backups";
    const QString missingProjects = server.root() + "/elsewhere/projects";
    server.writeConfig(
        {{"BackUpParameters/backuppath", missingBackup}, {"StartParameters/projects", missingProjects}});

    const VarnServerConfig config;
    EXPECT_EQ(config.getBackupPath(), missingBackup);
    EXPECT_EQ(config.getProjectsPath(), missingProjects);
    // Both ways to the projects folder have to agree on the stored value.
    EXPECT_EQ(VarnUtils::getInstance()->getProjectsPath(), missingProjects);
    // These checks come after all the getters, which would have had their chance to create the
    // folders by then.
    EXPECT_FALSE(QFileInfo::exists(missingBackup));
    EXPECT_FALSE(QFileInfo::exists(missingProjects));
}

TEST(BackupSettings, OffsiteSettingsWithTheirDefaults)
{
    TempServer server;
    server.install();
    const struct
    {
        const char *label;
        QList<QPair<QString, QString>> config;
        // The four values are path, rclone program, days and bandwidth limit, in the order of the
        // struct's leading members. Only these four are compared in this test.
        VarnOffsiteSettings expected;
    } cases[] = {
        {"none set: no target, rclone from PATH, the local retention",
         {},
         {QString(), "rclone", 20, QString()}},
        {"days follow backupdays",
         {{"BackUpParameters/offsitepath", " /mnt/nas/varn "}, {"BackUpParameters/backupdays", "9"}},
         {"/mnt/nas/varn", "rclone", 9, QString()}},
        {"every one set",
         {{"BackUpParameters/offsitepath", "s3:bucket/varn"},
          {"BackUpParameters/rclone", "/opt/rclone/rclone"},
          {"BackUpParameters/offsitedays", "40"},
          {"BackUpParameters/offsitebwlimit", "8M"}},
         {"s3:bucket/varn", "/opt/rclone/rclone", 40, "8M"}},
    };
    for (const auto &c : cases) {
        // One server serves all the cases, so the keys are blanked first. Otherwise a value such
        // as the 9 for backupdays could carry over into the next case. A blank value has to read
        // like one that isn't set.
        server.writeConfig({{"BackUpParameters/offsitepath", ""},
                            {"BackUpParameters/rclone", ""},
                            {"BackUpParameters/offsitedays", ""},
                            {"BackUpParameters/offsitebwlimit", ""},
                            {"BackUpParameters/backupdays", ""}});
        server.writeConfig(c.config);
        // A new config object is made for each case, after the file has its final content. The
        // stored path " /mnt/nas/varn " is expected back without its surrounding blanks.
        const VarnOffsiteSettings read = VarnServerConfig().getOffsite();
        // The label is added to each check because a failure inside the loop wouldn't otherwise
        // tell which case it belongs to.
        EXPECT_EQ(read.path, c.expected.path) << c.label;
        EXPECT_EQ(read.rclone, c.expected.rclone) << c.label;
        EXPECT_EQ(read.days, c.expected.days) << c.label;
        EXPECT_EQ(read.bwlimit, c.expected.bwlimit) << c.label;
    }
}

// The repository's settings: restic from PATH, no password file, plain copies on a folder and a read-back
// of every pack within 30 days unless set; a check period that is no count of 1 or more keeps the default.
TEST(BackupSettings, RepositorySettingsWithTheirDefaults)
{
    TempServer server;
    server.install();
    // The cases hold the four expected values on their own instead of a whole settings struct, so
    // a default shows up as plain "restic", a null path, false or 30.
    const struct
    {
        const char *label;
        QList<QPair<QString, QString>> config;
        QString restic;
        QString passwordFile;
        bool repository;
        int checkDays;
    } cases[] = {
        {"none set", {}, "restic", QString(), false, 30},
        {"every one set",
         {{"BackUpParameters/restic", "/opt/restic/restic"},
          {"BackUpParameters/offsitepasswordfile", " /etc/varn/offsite-password "},
          {"BackUpParameters/offsiterepository", "true"},
          {"BackUpParameters/offsitecheckdays", "7"}},
         "/opt/restic/restic",
         "/etc/varn/offsite-password",
         true,
         7},
        {"no count of days", {{"BackUpParameters/offsitecheckdays", "0"}}, "restic", QString(), false, 30},
    };
    for (const auto &c : cases) {
        // Blanking the keys stops the 7 days and the repository switch of the second case from
        // reaching the third, which expects 30 and false.
        server.writeConfig({{"BackUpParameters/restic", ""},
                            {"BackUpParameters/offsitepasswordfile", ""},
                            {"BackUpParameters/offsiterepository", ""},
                            {"BackUpParameters/offsitecheckdays", ""}});
        server.writeConfig(c.config);
        const VarnOffsiteSettings read = VarnServerConfig().getOffsite();
        EXPECT_EQ(read.restic, c.restic) << c.label;
        // The stored path has a blank on each side and is expected without them. A null and an
        // empty string compare equal here, so an unset path may come back as either.
        EXPECT_EQ(read.passwordFile, c.passwordFile) << c.label;
        EXPECT_EQ(read.repository, c.repository) << c.label;
        EXPECT_EQ(read.checkDays, c.checkDays) << c.label;
    }
}

// The weeks and months kept beyond the days: none unless set, the off-site target's following the local
// ones unless set for it, and a count that is negative or no number counts as 0 and is told.
TEST(BackupSettings, KeptWeeksAndMonthsWithTheirDefaultsAndWarnings)
{
    TempServer server;
    server.install();
    const struct
    {
        const char *label;
        QList<QPair<QString, QString>> config;
        // The local counts come first, then the off-site ones. An off-site count of 0 that is set
        // isn't the same as one left out: in the third case the weekly 0 stands against a local 4,
        // while in the second the missing count takes the 4.
        int weekly, monthly, offsiteWeekly, offsiteMonthly;
        QStringList warnings;
    } cases[] = {
        {"none set: none kept", {}, 0, 0, 0, 0, {}},
        {"off-site follows the local ones",
         {{"BackUpParameters/backupkeepweekly", " 4 "}, {"BackUpParameters/backupkeepmonthly", "6"}},
         4,
         6,
         4,
         6,
         {}},
        {"off-site set on its own",
         {{"BackUpParameters/backupkeepweekly", "4"},
          {"BackUpParameters/offsitekeepweekly", "0"},
          {"BackUpParameters/offsitekeepmonthly", "24"}},
         4,
         0,
         0,
         24,
         {}},
        {"negative and no number count as 0 and are told",
         {{"BackUpParameters/backupkeepweekly", "-2"},
          {"BackUpParameters/backupkeepmonthly", "6x"},
          {"BackUpParameters/offsitekeepmonthly", "-1"}},
         0,
         0,
         0,
         0,
         {"BackUpParameters/backupkeepweekly is \"-2\", not a count of 0 or more: it counts as 0",
          "BackUpParameters/backupkeepmonthly is \"6x\", not a count of 0 or more: it counts as 0",
          "BackUpParameters/offsitekeepmonthly is \"-1\", not a count of 0 or more: it counts as 0"}},
    };
    for (const auto &c : cases) {
        // All four keys are blanked between cases, so an off-site count left unset really follows
        // the local one of its own case and not a count from the case before.
        server.writeConfig({{"BackUpParameters/backupkeepweekly", ""},
                            {"BackUpParameters/backupkeepmonthly", ""},
                            {"BackUpParameters/offsitekeepweekly", ""},
                            {"BackUpParameters/offsitekeepmonthly", ""}});
        server.writeConfig(c.config);
        const VarnBackupSettings read = VarnBackupSettings::read();
        // Putting the four counts into one list makes a single comparison that prints all of them
        // when one is wrong.
        EXPECT_EQ(QList<int>(
                      {read.keepWeekly, read.keepMonthly, read.offsite.keepWeekly, read.offsite.keepMonthly}),
                  QList<int>({c.weekly, c.monthly, c.offsiteWeekly, c.offsiteMonthly}))
            << c.label;
        // The list has to match in number and order. In the last case the off-site weekly count is
        // unset and follows the faulty local one, yet the fault is told once, so three warnings
        // are expected and not four.
        EXPECT_EQ(read.warnings, c.warnings) << c.label;
    }
}

// An attempt reads every setting once, when it begins: a save while it runs reaches none of its values,
// and the next attempt takes every saved one.
TEST(BackupSettings, AnAttemptKeepsEverySettingItBeganWith)
{
    TempServer server;
    server.install();
    // The two prefixes keep the paths of the first and the second configuration apart, so any
    // mixture of them shows in the comparison.
    const QString a = server.root() + "/a";
    const QString b = server.root() + "/b";
    // Each key has two different values, so a setting read again after the save can't pass for the
    // one the attempt began with. A new setting needs an entry here and one at the same position
    // in valuesOf.
    const struct
    {
        const char *key;
        QString first;
        QString saved;
    } keys[] = {
        {"StartParameters/projects", a + "/projects", b + "/projects"},
        {"BackUpParameters/backuppath", a + "/backups", b + "/backups"},
        {"BackUpParameters/backuptime", "01:15", "22:45"},
        {"BackUpParameters/backupdays", "3", "30"},
        {"BackUpParameters/backupkeepweekly", "2", "8"},
        {"BackUpParameters/backupkeepmonthly", "1", "12"},
        {"BackupAndRestoreOption/BackupType", "1", "2"},
        {"BackUpParameters/hardlinks", "false", "true"},
        {"BackUpParameters/snapshot", "off", "auto"},
        {"BackUpParameters/pguser", "first", "second"},
        {"BackUpParameters/offsitepath", a + "/offsite", "remote:b"},
        {"BackUpParameters/rclone", a + "/rclone", b + "/rclone"},
        {"BackUpParameters/offsitedays", "4", "40"},
        {"BackUpParameters/offsitebwlimit", "1M", "9M"},
        {"BackUpParameters/offsitekeepweekly", "5", "0"},
        {"BackUpParameters/offsitekeepmonthly", "6", "24"},
        {"BackUpParameters/notifyurl", "http://127.0.0.1:1/a", "http://127.0.0.1:1/b"},
        {"BackUpParameters/metricsfile", a + "/metrics.prom", b + "/metrics.prom"},
    };
    // One call writes a complete set: false gives the first values and true the saved ones. No key
    // is left over from the other set, since both cover the same keys.
    const auto write = [&](bool saved) {
        QList<QPair<QString, QString>> config;
        for (const auto &key : keys)
            config << qMakePair(QString::fromLatin1(key.key), saved ? key.saved : key.first);
        server.writeConfig(config);
    };
    // Every value as one picture shows it, in the order of the keys above.
    const auto valuesOf = [](const VarnBackupSettings &settings) {
        // The values are compared by position, so this order has to match the table. Numbers and
        // switches are turned back into the text the file holds; any snapshot setting other than
        // Off counts as "auto".
        return QStringList{settings.projectsFolder,
                           settings.backupFolder,
                           settings.backupTime,
                           QString::number(settings.backupDays),
                           QString::number(settings.keepWeekly),
                           QString::number(settings.keepMonthly),
                           QString::number(settings.backupType),
                           settings.hardLinks ? "true" : "false",
                           settings.snapshot == VarnSnapshotSetting::Off ? "off" : "auto",
                           settings.pgUser,
                           settings.offsite.path,
                           settings.offsite.rclone,
                           QString::number(settings.offsite.days),
                           settings.offsite.bwlimit,
                           QString::number(settings.offsite.keepWeekly),
                           QString::number(settings.offsite.keepMonthly),
                           settings.notifyUrl,
                           settings.metricsFile};
    };
    // The expected lists come from the same table that is written to the file, which keeps them in
    // step when a key is added.
    QStringList first;
    QStringList saved;
    for (const auto &key : keys) {
        first << key.first;
        saved << key.saved;
    }

    write(false);
    // The attempt has to be made between the two writes. Its values are compared only after the
    // second one, so a setting fetched late would show the saved value. The folder and the 3 days
    // passed in agree with the first configuration.
    const VarnBackupAttempt attempt = VarnBackupAttempt::fromSettings(a + "/backups", 3, QDateTime());
    write(true);
    EXPECT_EQ(valuesOf(attempt.settings), first);
    // The server part of the attempt holds the projects folder a second time and has to come from
    // the same reading.
    EXPECT_EQ(attempt.server.projectsFolder, a + "/projects");
    // The first configuration has backup type 1 and the saved one type 2; only type 2 is the
    // folder kind.
    EXPECT_FALSE(attempt.folderKind());
    const VarnBackupAttempt next = VarnBackupAttempt::fromSettings(b + "/backups", 30, QDateTime());
    EXPECT_EQ(valuesOf(next.settings), saved);
    EXPECT_TRUE(next.folderKind());
}

TEST(ServerLocations, ItemPathsFollowTheRegistry)
{
    TempServer server;
    server.install();
    const QString sep = QDir::separator();
    VarnUtils *utils = VarnUtils::getInstance();
    // The whole path hangs on the common documents folder from the registry file; the item paths
    // checked below add one name each to the server path.
    EXPECT_EQ(VarnUtils::getServerPath(),
              server.commonDocuments() + sep + "Lumarik" + sep + "Varn SC" + sep + "Server");
    EXPECT_EQ(utils->getOcrPath(), server.serverPath() + sep + "ocr");
    EXPECT_EQ(utils->getReportPath(), server.serverPath() + sep + "report");
    EXPECT_EQ(utils->getEtenderPath(), server.serverPath() + sep + "etender");
    EXPECT_EQ(utils->getPgsqlPath(), server.serverPath() + sep + "pgsql");
    EXPECT_EQ(utils->getServerDBPath(), server.serverPath() + sep + "VarnServerDB.db");
}

TEST(ServerLocations, MissingRegistryValueGivesPathFromTheRoot)
{
    // This test writes a registry file of its own instead of using TempServer, because it needs
    // one without the expected entry.
    QTemporaryDir dir;
    const QString registry = dir.path() + "/registry.ini";
    QFile file(registry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The value name is there but under a different key, so a lookup that ignored the key would
    // return a path below /elsewhere.
    file.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nCommon Documents=/elsewhere\n");
    // Closing flushes the buffered text, so the lookup below reads the complete file.
    file.close();
    // The variable is set for the whole process and names the file that stands in for the
    // registry.
    qputenv("VARN_REGISTRY_FILE", registry.toUtf8());
    EXPECT_EQ(VarnUtils::getServerPath(), QString("/Lumarik/Varn SC/Server"));
    // A registry file that doesn't exist has to give the same result as one without the entry: the
    // prefix is empty and the path starts at the root.
    qputenv("VARN_REGISTRY_FILE", (dir.path() + "/missing.ini").toUtf8());
    EXPECT_EQ(VarnUtils::getServerPath(), QString("/Lumarik/Varn SC/Server"));
    // The environment outlives the test, so the variable is removed again before the next test in
    // this process.
    qunsetenv("VARN_REGISTRY_FILE");
}

TEST(ServerLocations, NonAsciiCommonDocumentsFolder)
{
    TempServer server;
    // The registry file is replaced before install() is called, so the new folder is already in
    // effect at that point.
    QFile registry(server.registryFile());
    ASSERT_TRUE(registry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The name mixes a Latin umlaut with Chinese characters, which no single Latin code page can
    // hold, and is stored as UTF-8. A reader that decoded the bytes in another way would give a
    // different path.
    registry.write(
        QString(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
            "Common Documents=/srv/Öffentlich 备份\n")
            .toUtf8());
    registry.close();
    server.install();
    EXPECT_EQ(VarnUtils::getServerPath(), QString("/srv/Öffentlich 备份/Lumarik/Varn SC/Server"));
}

// Rewrites serverconfig.ini the way the server's settings tool does: a new file renamed over the old one.
void rewriteByOtherProcess(const QString &configFile, const QString &backupPath)
{
    // The new content is written to a neighbouring file first. os.replace then swaps it in as one
    // step, so a reader finds either the whole old file or the whole new one.
    const QString script = QStringLiteral(
        "import os,sys\n"
        "p=sys.argv[1]\n"
        "open(p+'.tmp','w',encoding='utf-8').write('[BackUpParameters]\\nbackuppath='+sys.argv[2]+'\\n')\n"
        "os.replace(p+'.tmp',p)\n");
    // The call waits for the script to end, so the new file is in place on return. A script that
    // fails or can't be started gives a result other than 0.
    ASSERT_EQ(QProcess::execute("/usr/bin/python3", {"-c", script, configFile, backupPath}), 0);
}

TEST(ConfigLookup, SeesRewriteByAnotherProcess)
{
    TempServer server;
    server.install();
    server.writeConfig({{"BackUpParameters/backuppath", "/first"}});
    // Reading once before the rewrite matters: a value remembered from this lookup would show up
    // as a wrong answer in the next one.
    EXPECT_EQ(VarnServerConfig().getBackupPath(), QString("/first"));

    rewriteByOtherProcess(server.path("serverconfig.ini"), "/second/and-longer");
    EXPECT_EQ(VarnServerConfig().getBackupPath(), QString("/second/and-longer"));

    // The second rewrite follows at once, so the times of the two files can lie close together,
    // and the change still has to be seen.
    rewriteByOtherProcess(server.path("serverconfig.ini"), "/third");
    EXPECT_EQ(VarnServerConfig().getBackupPath(), QString("/third"));
}

TEST(ConfigLookup, ManyThreadsReadWhileAnotherProcessRewrites)
{
    TempServer server;
    server.install();
    // Only these two values are ever written, so any other result, including the default folder,
    // means that a read went wrong. Their different lengths also change the size of the file with
    // each flip.
    const QString oldValue = "/backups/old";
    const QString newValue = "/backups/new-value";
    server.writeConfig({{"BackUpParameters/backuppath", oldValue}});

    // The writer flips the value as fast as it can while eight threads read.
    QProcess writer;
    // The script runs for about two seconds and alternates between its second and third argument,
    // starting with the second. Each flip goes through a temporary file and a rename, so the real
    // file is never half-written.
    const QString script = QStringLiteral(
        "import os,sys,time\n"
        "p=sys.argv[1]\n"
        "end=time.time()+2.0\n"
        "i=0\n"
        "while time.time()<end:\n"
        "  v=sys.argv[2+(i%2)]\n"
        "  open(p+'.tmp','w',encoding='utf-8').write('[BackUpParameters]\\nbackuppath='+v+'\\n')\n"
        "  os.replace(p+'.tmp',p)\n"
        "  i+=1\n");
    // The new value is passed first, so the first flip already changes what the file held.
    writer.start("/usr/bin/python3", {"-c", script, server.path("serverconfig.ini"), newValue, oldValue});
    // This check has to come before any thread is started: an early return with threads not yet
    // joined would end the whole process.
    ASSERT_TRUE(writer.waitForStarted());

    // The readers only count, and the checks are made once they have all ended. Atomics are needed
    // because eight threads update these values at the same time.
    std::atomic<int> unexpected{0};
    std::atomic<int> reads{0};
    std::atomic<bool> sawNew{false};
    std::atomic<bool> writerDone{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // Everything is captured by reference, which holds because the threads are joined before
        // these variables go out of scope.
        readers.emplace_back([&] {
            while (!writerDone.load()) {
                // A config object is created for each read, so the threads share no object of this
                // test while looking up the value.
                const QString value = VarnServerConfig().getBackupPath();
                ++reads;
                if (value == newValue)
                    sawNew = true;
                else if (value != oldValue)
                    ++unexpected;
            }
        });
    }
    // The limit of 10 seconds leaves ample room for the two seconds of the script.
    writer.waitForFinished(10000);
    // The flag is set whether or not the writer ended in time, since the joins below would
    // otherwise wait forever.
    writerDone = true;
    for (std::thread &reader : readers)
        reader.join();

    EXPECT_EQ(unexpected.load(), 0);
    // Without this check, readers that kept returning the old value would pass, because the old
    // value never counts as unexpected.
    EXPECT_TRUE(sawNew.load());
    // A minimum number of reads makes sure that the result rests on many lookups during the
    // rewriting and not on a few lucky ones.
    EXPECT_GT(reads.load(), 100);
}

} // namespace
