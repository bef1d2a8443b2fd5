// Whether a backup is read from a volume snapshot or from the live folders: the decision over setting,
// system, rights and the snapshot service's answer; the log's reason said once while it stays the same;
// and the setting as serverconfig.ini holds it, taken once per attempt.

#include "TempServer.h"
#include "VarnBackupAttempt.h"
#include "VarnServerConfig.h"
#include "VarnSnapshotChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using platform::SnapshotAnswer;
using varnsnapshotchoice::Step;

constexpr VarnSnapshotSetting kAuto = VarnSnapshotSetting::Auto;
constexpr VarnSnapshotSetting kOff = VarnSnapshotSetting::Off;

struct ChoiceCase
{
    const char *name;
    VarnSnapshotSetting setting;
    bool systemOffers;
    bool rights;
    std::optional<SnapshotAnswer> answer;
    Step step;
    const char *way;    // the log line's way; "" where the system offers one way only
    const char *reason; // a part of the reason said; nullptr: nothing is said
};

void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SnapshotChoiceTable : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(SnapshotChoiceTable, DecidesTheWayAndWhatIsSaid)
{
    const ChoiceCase &c = GetParam();
    varnsnapshotchoice::Situation situation;
    situation.setting = c.setting;
    situation.systemOffers = c.systemOffers;
    situation.rights = c.rights;
    situation.answer = c.answer;
    situation.detail = QStringLiteral("InitializeForBackup: 0x80004001");

    const varnsnapshotchoice::Decision decision = varnsnapshotchoice::decide(situation);

    EXPECT_EQ(decision.step, c.step);
    EXPECT_EQ(decision.way, QString::fromLatin1(c.way));
    if (!c.reason) {
        EXPECT_TRUE(decision.reason.isEmpty()) << decision.reason.toStdString();
        return;
    }
    EXPECT_TRUE(decision.reason.contains(QString::fromLatin1(c.reason))) << decision.reason.toStdString();
    EXPECT_TRUE(decision.reason.endsWith(QStringLiteral("backups are made from the live folders")))
        << decision.reason.toStdString();
}

const char kLive[] = "from the live folders";
const char kSnapshot[] = "from a snapshot";
const char kDetail[] = "(InitializeForBackup: 0x80004001)";

INSTANTIATE_TEST_SUITE_P(
    Situations, SnapshotChoiceTable,
    ::testing::Values(
        // Linux: one way only, whatever the setting; nothing to say
        ChoiceCase{"NoSnapshotsOnThisSystem", kAuto, false, false, std::nullopt, Step::FromLive, "", nullptr},
        ChoiceCase{"OffOnASystemWithout", kOff, false, false, std::nullopt, Step::FromLive, "", nullptr},
        // Windows, set off: never asked, even with the rights
        ChoiceCase{"SetOff", kOff, true, true, std::nullopt, Step::FromLive, kLive, "Snapshots are off"},
        ChoiceCase{"SetOffWhateverTheAnswer", kOff, true, true, SnapshotAnswer::Taken, Step::FromLive, kLive,
                   "Snapshots are off"},
        // without the backup privilege the service is not asked
        ChoiceCase{"NoRights", kAuto, true, false, std::nullopt, Step::FromLive, kLive, "backup privilege"},
        // with it, the service is asked first
        ChoiceCase{"AskFirst", kAuto, true, true, std::nullopt, Step::Ask, "", nullptr},
        ChoiceCase{"Taken", kAuto, true, true, SnapshotAnswer::Taken, Step::FromSnapshot, kSnapshot, nullptr},
        // Wine: not available; the service's own words are kept
        ChoiceCase{"NotAvailable", kAuto, true, true, SnapshotAnswer::NotAvailable, Step::FromLive, kLive,
                   "not available here (InitializeForBackup: 0x80004001)"},
        ChoiceCase{"RefusedByTheService", kAuto, true, true, SnapshotAnswer::NoRights, Step::FromLive, kLive,
                   kDetail},
        ChoiceCase{"Failed", kAuto, true, true, SnapshotAnswer::Failed, Step::FromLive, kLive,
                   "Volume Shadow Copy failed (InitializeForBackup: 0x80004001)"}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

TEST(SnapshotReasonNotice, SaysAReasonOnceUntilItChanges)
{
    const QString off = QStringLiteral("Snapshots are off");
    const QString wine = QStringLiteral("No snapshot: not available");
    const QString failed = QStringLiteral("No snapshot: failed");
    struct Step
    {
        QString reason; // empty: a backup from a snapshot
        bool said;
    };
    const std::vector<Step> days{
        {wine, true},       {wine, false},   {wine, false}, // day after day the same reason: said once
        {QString(), false},                                 // a snapshot taken ends the reason
        {wine, true},                                       // and it is said again when it comes back
        {failed, true},     {failed, false},                // a new reason is said
        {off, true},        {wine, true},                   // each change is
    };
    varnsnapshotchoice::ReasonNotice notice;
    for (std::size_t day = 0; day < days.size(); ++day)
        EXPECT_EQ(notice.isNew(days[day].reason), days[day].said) << "day " << day;
}

struct SettingCase
{
    const char *value; // nullptr: no such line
    VarnSnapshotSetting expected;
};

TEST(SnapshotSetting, ReadFromServerConfigOncePerAttempt)
{
    const SettingCase cases[] = {
        {nullptr, kAuto}, {"auto", kAuto}, {"", kAuto},     {"on", kAuto}, {"snapshot", kAuto},
        {"off", kOff},    {" OFF ", kOff}, {"false", kOff}, {"0", kOff},   {"No", kOff},
    };
    TempServer server;
    server.install();
    for (const SettingCase &c : cases) {
        QList<QPair<QString, QString>> config{
            {QStringLiteral("BackUpParameters/backupdays"), QStringLiteral("5")}};
        if (c.value)
            config << qMakePair(QStringLiteral("BackUpParameters/snapshot"), QString::fromLatin1(c.value));
        server.writeConfig(config);
        EXPECT_EQ(VarnServerConfig().getSnapshot(), c.expected) << (c.value ? c.value : "(none)");
    }

    // An attempt keeps the setting it began with when the file changes under it.
    server.writeConfig({{QStringLiteral("BackUpParameters/snapshot"), QStringLiteral("off")}});
    const VarnBackupAttempt attempt =
        VarnBackupAttempt::fromSettings(server.root() + QStringLiteral("/backups"), 5, QDateTime());
    server.writeConfig({{QStringLiteral("BackUpParameters/snapshot"), QStringLiteral("auto")}});
    EXPECT_EQ(attempt.settings.snapshot, kOff);
    EXPECT_EQ(VarnBackupAttempt::fromSettings(attempt.backupFolder, 5, QDateTime()).settings.snapshot, kAuto);
}

} // namespace
