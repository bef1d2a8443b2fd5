// The service state query against Wine's real service control manager, with a service of the test's
// own that is created, started, stopped and deleted here.
#include "ServiceState.h"
#include "TestService.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::string narrow(const std::wstring &ascii)
{
    return std::string(ascii.begin(), ascii.end());
}

TEST(ServiceStateTest, NoSuchServiceCannotBeTold)
{
    EXPECT_EQ(platform::queryServiceState(narrow(wintest::uniqueName(L"VarnAbsent"))),
              platform::ServiceUnknown);
    EXPECT_EQ(platform::queryServiceState(""), platform::ServiceUnknown);
}

TEST(ServiceStateTest, FollowsTheServiceThroughItsLife)
{
    const std::wstring name = wintest::uniqueName(L"VarnTest");
    wintest::TestService service(name);
    ASSERT_TRUE(service.created()) << service.error();

    EXPECT_EQ(platform::queryServiceState(narrow(name)), platform::ServiceStopped)
        << "created, never started";
    ASSERT_TRUE(service.start()) << service.error();
    EXPECT_EQ(platform::queryServiceState(narrow(name)), platform::ServiceRunning);
    ASSERT_TRUE(service.stop()) << service.error();
    EXPECT_EQ(platform::queryServiceState(narrow(name)), platform::ServiceStopped) << "stopped";
    ASSERT_TRUE(service.remove()) << service.error();
    EXPECT_EQ(platform::queryServiceState(narrow(name)), platform::ServiceUnknown) << "deleted";
}

} // namespace
