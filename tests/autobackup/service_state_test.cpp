// The web service's state as systemd reports it on a private system bus, through the project's fake
// systemd peer.

#include "FakeSystemd.h"
#include "PrivateBus.h"
#include "ServiceState.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// The full unit name under which the fake peer is given its states. The queries pass the bare
// "VarnTomcat", so the two strings have to change together.
const QString kUnit = QStringLiteral("VarnTomcat.service");

struct StateCase
{
    const char *name;
    const char *unitState; // nullptr: the unit is unknown to systemd
    int expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// StateCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const StateCase &value, std::ostream *out)
{
    *out << value.name;
}

class ServiceStateOnBus : public ::testing::TestWithParam<StateCase>
{
};

TEST_P(ServiceStateOnBus, MapsTheUnitStateToRunningOtherOrUnknown)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.errorText().toStdString();
    FakeSystemd systemd(bus.address());
    // Another unit that is active must not count for ours.
    systemd.setUnitState(QStringLiteral("VarnTomcat.socket"), QStringLiteral("active"));
    // For the UnknownUnit case nothing is set, which leaves the active socket as the only unit. A
    // query that matched on "VarnTomcat" alone would then report running instead of the expected
    // stopped.
    if (GetParam().unitState)
        systemd.setUnitState(kUnit, QString::fromLatin1(GetParam().unitState));
    ASSERT_TRUE(systemd.start()) << systemd.errorText().toStdString();
    // Needs a name: a temporary would be destroyed at the semicolon, before the query runs.
    // Declared last, it is also destroyed first, ahead of the peer and the bus.
    UseSystemBus address(bus.address());

    EXPECT_EQ(platform::queryServiceState("VarnTomcat"), GetParam().expected);
}

// A unit systemd does not know counts as stopped, because that is a definite answer, while a
// refused request leaves the state unknown. "failed" is also stopped, and the three transitional
// states map to other.
INSTANTIATE_TEST_SUITE_P(Units, ServiceStateOnBus,
                         ::testing::Values(StateCase{"Active", "active", platform::ServiceRunning},
                                           StateCase{"Inactive", "inactive", platform::ServiceStopped},
                                           StateCase{"Failed", "failed", platform::ServiceStopped},
                                           StateCase{"Activating", "activating", platform::ServiceOther},
                                           StateCase{"Deactivating", "deactivating", platform::ServiceOther},
                                           StateCase{"Reloading", "reloading", platform::ServiceOther},
                                           StateCase{"UnknownUnit", nullptr, platform::ServiceStopped},
                                           StateCase{"AccessDenied", "!denied", platform::ServiceUnknown}),
                         [](const ::testing::TestParamInfo<StateCase> &info) {
                             // The name becomes the test's suffix, as in
                             // Units/ServiceStateOnBus.MapsTheUnitStateToRunningOtherOrUnknown/Active,
                             // so it must be unique and hold no spaces or punctuation.
                             return std::string(info.param.name);
                         });

TEST(ServiceState, FollowsAStateChangeOfTheRunningService)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.errorText().toStdString();
    FakeSystemd systemd(bus.address());
    systemd.setUnitState(kUnit, QStringLiteral("active"));
    ASSERT_TRUE(systemd.start()) << systemd.errorText().toStdString();
    UseSystemBus address(bus.address());

    EXPECT_EQ(platform::queryServiceState("VarnTomcat"), platform::ServiceRunning);
    // Changed while the peer is already running: a query that kept its first answer would still
    // say running here.
    systemd.setUnitState(kUnit, QStringLiteral("inactive"));
    EXPECT_EQ(platform::queryServiceState("VarnTomcat"), platform::ServiceStopped);
    systemd.removeUnit(kUnit); // unloaded after it stopped
    EXPECT_EQ(platform::queryServiceState("VarnTomcat"), platform::ServiceStopped);
    systemd.setUnitState(kUnit, QStringLiteral("active"));
    EXPECT_EQ(platform::queryServiceState("VarnTomcat"), platform::ServiceRunning);
}

TEST(ServiceState, CannotTellWithoutBusOrPeer)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.errorText().toStdString();
    {
        // The inner block ends this override before the second one below is created, so the two
        // never overlap.
        UseSystemBus address(bus.address()); // a bus where nobody owns systemd's name
        EXPECT_EQ(platform::queryServiceState("VarnTomcat"), platform::ServiceUnknown);
    }
    // Fetched before stop(), since the last query has to be aimed at the address that was live
    // until then.
    const QString address = bus.address();
    bus.stop();
    UseSystemBus gone(address); // a bus that has gone away
    EXPECT_EQ(platform::queryServiceState("VarnTomcat"), platform::ServiceUnknown);
}

TEST(ServiceState, APeerThatNeverAnswersCannotStallTheQuery)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.errorText().toStdString();
    FakeSystemd systemd(bus.address());
    systemd.setUnitState(kUnit, QStringLiteral("!silent"));
    ASSERT_TRUE(systemd.start()) << systemd.errorText().toStdString();
    UseSystemBus address(bus.address());

    // Bounded only by the query's own call timeout; the test's own limit is far above it.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(platform::queryServiceState("VarnTomcat"), platform::ServiceUnknown);
    // elapsed() counts milliseconds, so the limit is 30 seconds.
    EXPECT_LT(timer.elapsed(), 30000);
}

} // namespace
