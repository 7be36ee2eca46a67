/*
 * Checks what remote-notification registration answers: a 32-byte token by default, or a token or
 * an error set by the test. The answer is a variant, so one call covers both outcomes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Container.h"
#include "platform/uikit/RemoteNotifications.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

using namespace ::uikit;

class RemoteNotificationsTest : public vedtest::AppFixture {
protected:
    // std::get throws if the answer holds an error, so this works only while registration is set
    // to succeed.
    static foundation::Data token() { return std::get<foundation::Data>(RemoteNotifications::registrationAnswer()); }
};

TEST_F(RemoteNotificationsTest, TheTokenIsStablePerContainerAndNewAfterAReinstall) {
    auto first = token();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(token(), first);

    std::filesystem::remove_all(containerPath());
    auto reinstalled = token();
    EXPECT_EQ(reinstalled.size(), 32u);
    EXPECT_NE(reinstalled, first);
}

TEST_F(RemoteNotificationsTest, OverridesAndFailuresReplaceTheAnswer) {
    RemoteNotifications::setDeviceTokenOverride(foundation::Data{0x0a, 0xff});
    EXPECT_EQ(token(), (foundation::Data{0x0a, 0xff}));
    // The token override is still set at this point, so the error below shows that a failure takes
    // precedence over it.
    RemoteNotifications::setRegistrationFailure(RemoteNotifications::defaultRegistrationFailure());
    auto answer = RemoteNotifications::registrationAnswer();
    ASSERT_TRUE(std::holds_alternative<foundation::Error>(answer));
    EXPECT_EQ(std::get<foundation::Error>(answer).code, 3000);
}

}  // namespace
}  // namespace vedtest
