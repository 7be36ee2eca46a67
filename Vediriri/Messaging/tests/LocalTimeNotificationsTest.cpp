// Local-time notifications: when a message with a local start (and end) time is scheduled
// as a local notification, what that notification holds, and when it is dropped.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingContextManagerService.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/foundation/TimeZone.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace vedtest::messaging {
namespace {

// 2021-06-01 09:30:00 in Berlin (summer time, +02:00).
constexpr double kNow = 1622532600;

// Each test sees one fixed local time, 09:30:00 in Berlin, so a message's date strings, which name
// no zone, turn into known instants.
class LocalTimeNotificationsTest : public MessagingFixture {
protected:
    void SetUp() override {
        MessagingFixture::SetUp();
        // The messages write times such as "2021-06-01 10:30:00" without an offset, so the same
        // text means another instant in another zone. With the zone fixed, the expected offsets
        // hold on a machine set to any zone.
        zone_.emplace(foundation::TimeZone::localForTesting(), "Europe/Berlin");
        clock().setNow(kNow);
    }
    // Asks for the shared application at each call rather than keeping a reference, so the table
    // test below can reset the application between cases and still read the current list.
    const std::vector<uikit::UILocalNotification>& scheduled() const {
        return uikit::UIApplication::sharedApplication()->scheduledLocalNotifications();
    }

    // Optional so that the override begins in SetUp instead of when the fixture is constructed. It
    // lasts as long as the fixture object, and so through the whole test body.
    std::optional<foundation::ScopedOverride<std::string>> zone_;
};

// With the start still ahead, the start alone sets the fire date. The end is given too, but has no
// effect on it.
TEST_F(LocalTimeNotificationsTest, AStartAheadIsScheduledThenWithTheMessagesNotificationFields) {
    const foundation::Dictionary message{{kVEDMessagingContextManagerLocalTimeStart, "2021-06-01 10:30:00"},
                                         {kVEDMessagingContextManagerLocalTimeEnd, "2021-06-01 11:00:00"},
                                         {"vazuru.c.cm.other", "x"},
                                         {kVEDMessagingContextManagerBodyKey, "Body"},
                                         {kVEDMessagingContextManagerTitleKey, "Title"},
                                         {kVEDMessagingContextManagerSoundKey, "chime"},
                                         {kVEDMessagingContextManagerBadgeKey, "3"},
                                         {kVEDMessagingContextManagerCategoryKey, "REPLY"},
                                         {kVEDMessagingContextManagerContentAvailableKey, 1},
                                         {"vur.message_id", "m1"},
                                         {"custom", 7}};
    ASSERT_TRUE(VEDMessagingContextManagerService::isContextManagerMessage(message));
    EXPECT_TRUE(VEDMessagingContextManagerService::handleContextManagerMessage(message));

    ASSERT_EQ(scheduled().size(), 1u);
    const auto& notification = scheduled()[0];
    // The start, 10:30:00, is one hour after the clock's 09:30:00, hence 3600 seconds.
    EXPECT_EQ(notification.fireDate, foundation::Date(kNow + 3600));
    ASSERT_TRUE(notification.timeZone);
    EXPECT_EQ(notification.timeZone->name(), "Europe/Berlin");
    EXPECT_EQ(notification.alertBody, "Body");
    EXPECT_EQ(notification.alertTitle, "Title");
    EXPECT_EQ(notification.soundName, "chime");
    // The message carries the badge as the string "3"; the notification holds it as a number.
    EXPECT_EQ(notification.applicationIconBadgeNumber, 3);
    EXPECT_EQ(notification.category, "REPLY");
    // The start, the end, "vazuru.c.cm.other" and the content-available flag are left out of the
    // user info. The body, title, sound, badge and category stay in it although they also fill
    // fields of their own, and the badge stays a string here. The message ID and the custom entry
    // pass through with their types, so 7 is still a number.
    EXPECT_EQ(notification.userInfo, (foundation::Dictionary{{kVEDMessagingContextManagerBodyKey, "Body"},
                                                             {kVEDMessagingContextManagerTitleKey, "Title"},
                                                             {kVEDMessagingContextManagerSoundKey, "chime"},
                                                             {kVEDMessagingContextManagerBadgeKey, "3"},
                                                             {kVEDMessagingContextManagerCategoryKey, "REPLY"},
                                                             {"vur.message_id", "m1"},
                                                             {"custom", 7}}));
    EXPECT_EQ(codes(), std::vector<std::string>{"I-RAZ006001"});
}

// Once the start is reached, the end decides between showing the notification shortly and dropping
// it. The table also holds the times that cannot be read, which make the message count as not
// handled.
TEST_F(LocalTimeNotificationsTest, AReachedStartIsDecidedByTheEnd) {
    struct Case {
        const char* name;
        foundation::Value start;
        // When this is empty the end key is left out of the message altogether, which is not the
        // same as a key with an unreadable value.
        std::optional<foundation::Value> end;
        // True also for a message dropped because its time has passed: expired is a handled
        // outcome, and only a time that cannot be read gives false.
        bool handled;
        const char* code;                  // logged besides 6001; "" for none
        std::optional<double> fireOffset;  // from now, when scheduled
    };
    // Both limits include the present second. A start of 09:30:00 equals the clock and counts as
    // reached, so without an end it is dropped with 6003. An end of 09:30:00 is still in time and
    // fires 10 seconds from now, while 09:29:59 is one second late and gives 6005. A start must
    // match the form exactly: missing seconds, a trailing "Z" or a number gives 6002, and an
    // unreadable end gives 6004.
    const std::vector<Case> cases{
        {"start past, no end", "2021-06-01 08:00:00", std::nullopt, true, "I-RAZ006003", std::nullopt},
        {"start now, no end", "2021-06-01 09:30:00", std::nullopt, true, "I-RAZ006003", std::nullopt},
        {"end ahead", "2021-06-01 08:00:00", "2021-06-01 10:30:00", true, "", 10.0},
        {"end now", "2021-06-01 08:00:00", "2021-06-01 09:30:00", true, "", 10.0},
        {"both past", "2021-06-01 08:00:00", "2021-06-01 09:29:59", true, "I-RAZ006005", std::nullopt},
        {"other form", "2019/06/01 09:30", std::nullopt, false, "I-RAZ006002", std::nullopt},
        {"no seconds", "2021-06-01 09:30", std::nullopt, false, "I-RAZ006002", std::nullopt},
        {"trailing text", "2021-06-01 10:30:00Z", std::nullopt, false, "I-RAZ006002", std::nullopt},
        {"number start", 1700000000, std::nullopt, false, "I-RAZ006002", std::nullopt},
        {"unreadable end", "2021-06-01 08:00:00", "tomorrow", false, "I-RAZ006004", std::nullopt},
        {"number end", "2021-06-01 08:00:00", 1700000000, false, "I-RAZ006004", std::nullopt},
    };
    for (const auto& c : cases) {
        // The cases share one test, so the application and the log start over each time. Otherwise
        // the notification of "end ahead" would still be listed for "end now", and the codes would
        // pile up.
        uikit::UIApplication::resetForTesting();
        log_.clear();
        foundation::Dictionary message{{kVEDMessagingContextManagerLocalTimeStart, c.start}};
        if (c.end) message[kVEDMessagingContextManagerLocalTimeEnd] = *c.end;
        ASSERT_TRUE(VEDMessagingContextManagerService::isContextManagerMessage(message)) << c.name;
        EXPECT_EQ(VEDMessagingContextManagerService::handleContextManagerMessage(message), c.handled) << c.name;
        // Code 6001 comes first in each case, even when the time then turns out to be unreadable.
        std::vector<std::string> expected{"I-RAZ006001"};
        // Tests the first character, so the empty string adds no second code.
        if (*c.code) expected.push_back(c.code);
        EXPECT_EQ(codes(), expected) << c.name;
        if (c.fireOffset) {
            ASSERT_EQ(scheduled().size(), 1u) << c.name;
            EXPECT_EQ(scheduled()[0].fireDate, foundation::Date(kNow + *c.fireOffset)) << c.name;
        } else {
            EXPECT_TRUE(scheduled().empty()) << c.name;
        }
    }
}

// Two ways to end up with nothing scheduled: a message without a usable start is refused, while in
// an app extension a good message is accepted but has no effect.
TEST_F(LocalTimeNotificationsTest, WithoutAStartOrAnApplicationNothingIsScheduled) {
    // An empty string and a null value under the start key both count as having no start.
    for (const auto& start : {foundation::Value(""), foundation::Value()}) {
        EXPECT_FALSE(VEDMessagingContextManagerService::isContextManagerMessage(
            {{kVEDMessagingContextManagerLocalTimeStart, start}, {"k", "v"}}));
    }
    EXPECT_FALSE(VEDMessagingContextManagerService::handleContextManagerMessage({{"k", "v"}}));
    // Three calls were refused above, yet they leave two 6000 lines between them, so a refusal
    // does not always log one.
    EXPECT_EQ(codes(), std::vector<std::string>(2, "I-RAZ006000"));

    // Set only now, after the refusals, and in force to the end of the test.
    const foundation::ScopedOverride extension(utilities::VZUAppEnvironmentUtil::overridesForTesting(),
                                               {.isAppExtension = true});
    // The start is an hour ahead and would be scheduled in an application. Here the message still
    // counts as handled, so the result alone does not tell whether a notification exists.
    EXPECT_TRUE(VEDMessagingContextManagerService::handleContextManagerMessage(
        {{kVEDMessagingContextManagerLocalTimeStart, "2021-06-01 10:30:00"}}));
    EXPECT_TRUE(scheduled().empty());
}

}  // namespace
}  // namespace vedtest::messaging
