// The one retention rule that the backup folder and the off-site targets share: which backups a name's
// date makes old, both ways round today, and which one always stays.

#include "VarnRetentionRule.h"

#include <gtest/gtest.h>

namespace {

const QDate kToday(2024, 5, 21);

struct RuleCase
{
    const char *label;
    QStringList stamps; // "yyyy-MM-dd hh:mm"; an empty one stands for a name without a valid date
    int days;
    const char *kept; // nullptr: none named
    QStringList expired;
};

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
    for (const QString &stamp : c.stamps)
        backups.append({stamp.isEmpty() ? QStringLiteral("notes") : stamp,
                        QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd hh:mm"))});
    const QString kept = c.kept ? QString::fromLatin1(c.kept) : QString();
    EXPECT_EQ(varnretention::expiredNames(backups, kToday, c.days, kept), c.expired);
}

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

} // namespace
