// The one retention rule that the backup folder and the off-site targets share: which backups a name's
// date makes old, both ways round today, which one always stays, and which weeks and months keep their
// newest backup beyond the days.

#include "VarnRetentionRule.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

// A fixed day keeps every age in the tables independent of the clock of the machine.
const QDate kToday(2024, 5, 21);

struct RuleCase
{
    const char *label;
    QStringList stamps; // "yyyy-MM-dd hh:mm"; an empty one stands for a name without a valid date
    int days;
    const char *kept; // nullptr: none named
    QStringList expired;
};

// GoogleTest finds this overload through the argument's namespace and prints the label for a case
// instead of the raw bytes of the struct.
void PrintTo(const RuleCase &value, std::ostream *out)
{
    *out << value.label;
}

class RetentionRule : public ::testing::TestWithParam<RuleCase>
{
};

TEST_P(RetentionRule, NamesExactlyTheBackupsThatGo)
{
    const RuleCase &c = GetParam();
    QList<VarnRetentionCandidate> backups;
    // The stamp serves as both name and date, so the expected lists can be written as stamps. An
    // empty stamp can't be parsed and gives an invalid date under the name "notes".
    for (const QString &stamp : c.stamps)
        backups.append({stamp.isEmpty() ? QStringLiteral("notes") : stamp,
                        QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd hh:mm"))});
    // A null pointer becomes a null string, which stands for no backup being named as the one to
    // keep.
    const QString kept = c.kept ? QString::fromLatin1(c.kept) : QString();
    // The comparison covers order as well as content: the names that go are expected in the order
    // of the input.
    EXPECT_EQ(varnretention::expiredNames(backups, kToday, VarnRetentionPolicy{c.days}, kept), c.expired);
}

// Ages count calendar days, not hours. From 2024-05-01 to 2024-05-21 is 20 days, so that backup
// goes at 20 days even though it was made at 23:00, while 2024-05-02 is 19 days old and stays. A
// kept name that is in the list takes the place of the newest: 2024-04-01 stays at 50 days and
// 2024-04-10 goes at 41. If the kept name isn't in the list, the newest stays instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionRule,
    ::testing::Values(RuleCase{"NoBackups", {}, 20, nullptr, {}},
                      RuleCase{"ExactlyDaysOldGoesOneDayLessStays",
                               {"2024-05-01 23:00", "2024-05-02 00:00", "2024-05-21 11:00"},
                               20,
                               nullptr,
                               {"2024-05-01 23:00"}},
                      RuleCase{
                          "DatedAfterTodayNeverGoesByItsAge",
                          {"2024-06-10 00:00", "2024-06-09 23:00", "2024-05-21 11:00", "2099-01-01 00:00"},
                          20,
                          "2024-05-21 11:00",
                          {}},
                      RuleCase{"WithoutKeptTheNewestStaysEvenWhenOld",
                               {"2024-03-01 10:00", "2024-04-30 10:00", "2024-04-01 10:00"},
                               20,
                               nullptr,
                               {"2024-03-01 10:00", "2024-04-01 10:00"}},
                      RuleCase{"KeptStaysAndANewerOldNameGoes",
                               {"2024-04-01 10:00", "2024-04-10 10:00", "2024-06-30 10:00"},
                               20,
                               "2024-04-01 10:00",
                               {"2024-04-10 10:00"}},
                      RuleCase{"KeptNotAmongThemTheNewestStays",
                               {"2024-05-20 10:00", "2024-05-21 11:00"},
                               0,
                               "2024-05-21 12:00",
                               {"2024-05-20 10:00"}},
                      RuleCase{"ZeroDaysTakesAllButOne",
                               {"2024-05-21 08:00", "2024-05-21 11:00", "2024-05-21 09:00"},
                               0,
                               nullptr,
                               {"2024-05-21 08:00", "2024-05-21 09:00"}},
                      RuleCase{"NegativeDaysLikeZero",
                               {"2024-05-21 08:00", "2024-05-21 11:00"},
                               -3,
                               nullptr,
                               {"2024-05-21 08:00"}},
                      RuleCase{"NoValidDateNeverGoes",
                               {"", "2024-01-01 00:00", "2024-05-21 11:00"},
                               0,
                               nullptr,
                               {"2024-01-01 00:00"}},
                      RuleCase{"OneBackupAloneStays", {"2020-01-01 00:00"}, 1, nullptr, {}}),
    [](const ::testing::TestParamInfo<RuleCase> &info) { return std::string(info.param.label); });

// The reasons the log gives, one of each kind.
TEST(RetentionVerdict, EveryBackupIsToldWhyItStaysOrGoes)
{
    // "yesterday" and "old" differ by half an hour but share a date, so both count as 1 day old.
    // "made" is 30 days old, far outside every policy below, so it can stay only by being named.
    const QList<VarnRetentionCandidate> backups{{"notes", QDateTime()},
                                                {"ahead", QDateTime(kToday.addDays(1), QTime(1, 0))},
                                                {"yesterday", QDateTime(kToday.addDays(-1), QTime(1, 0))},
                                                {"old", QDateTime(kToday.addDays(-1), QTime(0, 30))},
                                                {"made", QDateTime(kToday.addDays(-30), QTime(1, 0))}};
    // Joining the lines into one string lets GoogleTest show a failure as a difference line by
    // line.
    const auto joined = [](const QStringList &lines) { return lines.join(QLatin1Char('\n')).toStdString(); };
    // The three numbers of a policy are days, weeks and months. A backup is within the days when
    // its age is smaller than the count, so an age of 1 is outside a policy of 1 day but inside
    // one of 2.
    const auto reasons = [&](const VarnRetentionPolicy &policy, const QString &kept) {
        QStringList said;
        for (const VarnRetentionDecision &decision : varnretention::decide(backups, kToday, policy, kept))
            said << decision.name + (decision.goes ? " goes: " : " stays: ") + decision.reason;
        return joined(said);
    };
    // "made" is passed as the kept name here and stays at 30 days old; the calls below pass no
    // name, and there it goes.
    EXPECT_EQ(reasons({1, 0, 0}, QStringLiteral("made")),
              joined({"notes stays: no date in its name", "ahead stays: dated after today",
                      "yesterday goes: 1 day old, not within 1 day", "old goes: 1 day old, not within 1 day",
                      "made stays: the backup just made"}));
    // With weeks kept, a backup that goes is told it is not the newest of a kept one either.
    EXPECT_EQ(
        reasons({2, 1, 0}, QString()),
        joined({"notes stays: no date in its name", "ahead stays: dated after today",
                "yesterday stays: within 2 days", "old stays: within 2 days",
                "made goes: 30 days old, not within 2 days and not the newest of a kept week or month"}));
    // The newest by its date is the one dated ahead, which stays as such: nothing else stays at 0 days.
    EXPECT_EQ(
        reasons({0, 0, 0}, QString()),
        joined({"notes stays: no date in its name", "ahead stays: dated after today",
                "yesterday goes: 1 day old, not within 0 days", "old goes: 1 day old, not within 0 days",
                "made goes: 30 days old, not within 0 days"}));
}

// ---- weeks and months kept beyond the days ----

// A backup each day at 01:00 from 2025-12-01 to 2027-01-13, but for the gaps: no backups from 2026-11-28
// to 2026-11-30 (a weekend and the Monday after, across a month's end) and none in ISO week 2026-W47
// (2026-11-16 to 2026-11-22).
QList<VarnRetentionCandidate> aYearOfDailyBackups()
{
    QList<VarnRetentionCandidate> backups;
    // Both ends are included. The name is the ISO date of the backup, so a table entry such as
    // "2026-12-06" names exactly one backup.
    for (QDate day(2025, 12, 1); day <= QDate(2027, 1, 13); day = day.addDays(1)) {
        const bool missing = (day >= QDate(2026, 11, 28) && day <= QDate(2026, 11, 30)) ||
                             (day >= QDate(2026, 11, 16) && day <= QDate(2026, 11, 22));
        if (!missing)
            backups.append({day.toString(Qt::ISODate), QDateTime(day, QTime(1, 0))});
    }
    return backups;
}

// One calendar seen from a given day under a given policy. The table lists only the exceptions
// beyond the days, and the test derives the expected verdict of every other backup from its age.
struct YearCase
{
    const char *label;
    QDate today;
    VarnRetentionPolicy policy;
    // The backups older than the days that stay, with the reason; every other one that old goes.
    QList<QPair<QString, QString>> keptBeyondDays;
};

void PrintTo(const YearCase &value, std::ostream *out)
{
    *out << value.label;
}

class RetentionOverAYear : public ::testing::TestWithParam<YearCase>
{
};

TEST_P(RetentionOverAYear, KeepsTheNewestOfEachKeptWeekAndMonthAndSaysWhy)
{
    const YearCase &c = GetParam();
    const QList<VarnRetentionCandidate> backups = aYearOfDailyBackups();
    // No kept name is passed, so no backup stays for being the one just made.
    const QList<VarnRetentionDecision> decisions = varnretention::decide(backups, c.today, c.policy);
    // The loop below reads both lists by the same index, so a difference in length has to end the
    // test here.
    ASSERT_EQ(decisions.size(), backups.size());
    // The map turns the list of exceptions into a lookup by name, which gives the expected reason
    // in the loop.
    QMap<QString, QString> expectedKept;
    for (const auto &kept : c.keptBeyondDays)
        expectedKept.insert(kept.first, kept.second);

    // The branches follow the order of precedence: dated ahead, within the days, newest of a kept
    // week or month, and otherwise gone. Seen from 2026-12-18 with 7 days, 2026-12-12 is 6 days
    // old and is told it is within the days, while 2026-12-11 is 7 days old and goes unless the
    // table lists it.
    for (int i = 0; i < backups.size(); ++i) {
        const VarnRetentionDecision &decision = decisions.at(i);
        const QString &name = backups.at(i).name;
        ASSERT_EQ(decision.name, name);
        // daysTo is positive for a past date and negative for one ahead of today, so a backup made
        // today has age 0.
        const qint64 age = backups.at(i).stamp.date().daysTo(c.today);
        if (age < 0) {
            // The clock was set back: what lies ahead of it stays, whatever the weeks and months.
            EXPECT_FALSE(decision.goes) << name.toStdString();
            EXPECT_EQ(decision.reason, QStringLiteral("dated after today")) << name.toStdString();
        } else if (age < c.policy.days) {
            EXPECT_FALSE(decision.goes) << name.toStdString();
            // With a policy of 0 days this branch is never reached, since ages below 0 were taken
            // above; the plural wording therefore fits every case in the table.
            EXPECT_EQ(decision.reason, QStringLiteral("within %1 days").arg(c.policy.days))
                << name.toStdString();
        } else if (expectedKept.contains(name)) {
            EXPECT_FALSE(decision.goes) << name.toStdString();
            EXPECT_EQ(decision.reason, expectedKept.value(name)) << name.toStdString();
        } else {
            EXPECT_TRUE(decision.goes) << name.toStdString() << ": " << decision.reason.toStdString();
        }
    }
}

const QDate kClockSetBack(2026, 12, 18); // a Friday in 2026-W51; every backup after it lies ahead
const QDate kAfterNewYear(2027, 1, 13);  // a Wednesday in 2027-W02, the day of the newest backup

// Weeks and months are counted back on the calendar from today's, whether or not they hold a
// backup. Six weeks from 2026-W51 reach W46: W51 and W50 lie within the days, W47 is empty, and
// W45 isn't taken in its place. Twelve months from December 2026 end at January, so 2025-12-31
// goes. One backup can serve both rules, as 2026-11-27 does for W48 and November. From 2027-01-13
// three weeks reach back to 2026-W53, which ends on 2027-01-03.
INSTANTIATE_TEST_SUITE_P(
    Settings, RetentionOverAYear,
    ::testing::Values(
        YearCase{"NoWeeksNoMonthsIsTheDaysAlone", kClockSetBack, {7, 0, 0}, {}},
        YearCase{"WeeklyOnlyAMissingWeekKeepsNothingAndTakesNoOlderWeek",
                 kClockSetBack,
                 {7, 6, 0},
                 {{"2026-12-06", "the newest of week 2026-W49"},
                  {"2026-11-27", "the newest of week 2026-W48"},
                  {"2026-11-15", "the newest of week 2026-W46"}}},
        YearCase{"MonthlyOnlyTwelveMonthsOfAYear",
                 kClockSetBack,
                 {7, 0, 12},
                 {{"2026-01-31", "the newest of 2026-01"},
                  {"2026-02-28", "the newest of 2026-02"},
                  {"2026-03-31", "the newest of 2026-03"},
                  {"2026-04-30", "the newest of 2026-04"},
                  {"2026-05-31", "the newest of 2026-05"},
                  {"2026-06-30", "the newest of 2026-06"},
                  {"2026-07-31", "the newest of 2026-07"},
                  {"2026-08-31", "the newest of 2026-08"},
                  {"2026-09-30", "the newest of 2026-09"},
                  {"2026-10-31", "the newest of 2026-10"},
                  {"2026-11-27", "the newest of 2026-11"}}},
        YearCase{"BothAWeekAcrossAMonthsEndKeepsItsSundayAndTheMonthItsLastDay",
                 kClockSetBack,
                 {7, 8, 3},
                 {{"2026-12-06", "the newest of week 2026-W49"},
                  {"2026-11-27", "the newest of week 2026-W48 and of 2026-11"},
                  {"2026-11-15", "the newest of week 2026-W46"},
                  {"2026-11-08", "the newest of week 2026-W45"},
                  {"2026-11-01", "the newest of week 2026-W44"},
                  {"2026-10-31", "the newest of 2026-10"}}},
        YearCase{"Week53OfTheYearBeforeAndTheLastMonthOfIt",
                 kAfterNewYear,
                 {7, 3, 2},
                 {{"2027-01-03", "the newest of week 2026-W53"}, {"2026-12-31", "the newest of 2026-12"}}},
        YearCase{"ZeroDaysTheNewestBackupStaysAsSuchAndLastWeeksNewestForItsWeek",
                 kAfterNewYear,
                 {0, 2, 0},
                 {{"2027-01-13", "the newest backup"}, {"2027-01-10", "the newest of week 2027-W01"}}}),
    [](const ::testing::TestParamInfo<YearCase> &info) { return std::string(info.param.label); });

} // namespace
