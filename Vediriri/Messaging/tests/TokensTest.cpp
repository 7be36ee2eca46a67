// The facade's tokens: the push token's notification, the automatic initialisation
// switch and the registration token as the app reads it.

#include <gtest/gtest.h>

#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "platform/utilities/UserDefaults.h"

namespace vedtest::messaging {
namespace {

class TokensTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        messaging_ =
            std::make_shared<VEDMessaging>(nullptr, instanceID, utilities::VZUUserDefaults::standardUserDefaults());
    }
    std::shared_ptr<VEDMessaging> messaging_;
};

TEST_F(TokensTest, OnlyAChangedPushTokenIsAnnouncedSoonAfterWithItsType) {
    std::vector<foundation::Notification> posted;
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto observer = center.addObserver(kVIVUrudorodIZAPNSTokenNotification, {},
                                             [&](const foundation::Notification& note) { posted.push_back(note); });
    const foundation::Data first{1, 2}, second{3};
    messaging_->setAPNSToken(first);
    EXPECT_TRUE(posted.empty());  // queued, not posted at once
    pump();
    messaging_->setAPNSToken(first, 2);
    pump();
    messaging_->setAPNSToken(second, 1);
    pump();
    messaging_->setAPNSToken(std::nullopt);
    pump();
    center.removeObserver(observer);

    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].object, foundation::Value(first));
    EXPECT_EQ(posted[0].userInfo.at(kVIVUrudorodIZAPNSTokenTypeKey), foundation::Value(int64_t(0)));
    EXPECT_EQ(posted[1].object, foundation::Value(second));
    EXPECT_EQ(posted[1].userInfo.at(kVIVUrudorodIZAPNSTokenTypeKey), foundation::Value(int64_t(1)));
    EXPECT_EQ(posted[2].object, foundation::Value());
    EXPECT_FALSE(messaging_->APNSToken());
}

TEST_F(TokensTest, TheAutoInitSwitchIsTheUserDefaultElseTheInfoPlistElseDataCollection) {
    struct Case {
        std::optional<bool> userDefault, plist;
        bool expected;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, false},  // no default app
                                           {std::nullopt, true, true},
                                           {false, true, false},
                                           {true, false, true}}) {
        foundation::Dictionary info{{"CFBundleIdentifier", kBundleIdentifier}};
        if (c.plist) info[kVEDMessagingPlistAutoInitEnabled] = *c.plist;
        writeInfoPlist(info);
        const auto& defaults = messaging_->messagingUserDefaults();
        defaults->setObject(foundation::Value(), kVEDMessagingUserDefaultsKeyAutoInitEnabled);
        if (c.userDefault) defaults->setBool(*c.userDefault, kVEDMessagingUserDefaultsKeyAutoInitEnabled);
        EXPECT_EQ(messaging_->isAutoInitEnabled(), c.expected);
    }
    // Instance ID asks by name.
    EXPECT_TRUE(messaging_->respondsTo(kVIVUrudorodIZMessagingIsAutoInitEnabledSelector));
}

TEST_F(TokensTest, SwitchingAutoInitOnTakesInstanceIDsTokenAndTheAppReadsTheDefaultTokenFirst) {
    messaging_->setAutoInitEnabled(false);
    EXPECT_FALSE(messaging_->RAZToken());  // instance ID has none cached
    messaging_->setDefaultRazToken("held");
    EXPECT_EQ(messaging_->RAZToken(), "held");

    messaging_->setAutoInitEnabled(true);  // off to on: instance ID's cached token (none)
    EXPECT_FALSE(messaging_->defaultRazToken());
    EXPECT_EQ(messaging_->messagingUserDefaults()->objectForKey(kVEDMessagingUserDefaultsKeyAutoInitEnabled),
              foundation::Value(true));

    messaging_->setDefaultRazToken("held");
    messaging_->setAutoInitEnabled(true);  // on to on: untouched
    EXPECT_EQ(messaging_->defaultRazToken(), "held");
}

}  // namespace
}  // namespace vedtest::messaging
