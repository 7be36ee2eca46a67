/*
 * Schedules three notifications through the shared application and checks both the kept list and
 * the one-line description of each. An observer installed before the first scheduling call
 * collects the descriptions, and the fixture takes it out again after the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/TimeZone.h"
#include "platform/uikit/DisplayObserver.h"
#include "platform/uikit/UIApplication.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

struct ScheduledLines : uikit::DisplayObserver {
    std::vector<std::string> lines;
    void didScheduleLocalNotification(const uikit::UILocalNotification& notification) override {
        lines.push_back(notification.description());
    }
};

class LocalNotificationTest : public vedtest::AppFixture {
protected:
    // The observer is set through a free function, not on the fixture, so it is cleared here to
    // keep it from hearing later tests.
    void TearDown() override {
        uikit::setDisplayObserver(nullptr);
        AppFixture::TearDown();
    }
};

TEST_F(LocalNotificationTest, ScheduledNotificationsAreKeptAndShownOnOneLine) {
    auto observer = std::make_shared<ScheduledLines>();
    uikit::setDisplayObserver(observer);
    auto application = uikit::UIApplication::sharedApplication();

    uikit::UILocalNotification full;
    // Berlin is two hours ahead of UTC in June, so 08:30:00.75 UTC is printed as 10:30:00 and the
    // fraction is dropped.
    full.timeZone = foundation::TimeZone::timeZoneWithNameForTesting("Europe/Berlin");
    full.fireDate = foundation::Date(1622536200.75);  // 2021-06-01 08:30:00.75 UTC
    full.alertBody = "Line one\nline \"two\"";
    full.alertTitle = "Title";
    full.soundName = "chime";
    full.applicationIconBadgeNumber = 3;
    full.category = "REPLY";
    full.userInfo = {{"custom", 7}, {"vur.message_id", "m1"}};
    application->scheduleLocalNotification(full);
    // A date of zero still counts as a date: it prints as 1970-01-01 in GMT, while the
    // notification below without a date prints "at once".
    uikit::UILocalNotification atEpoch;
    atEpoch.fireDate = foundation::Date(0);
    application->scheduleLocalNotification(atEpoch);
    application->scheduleLocalNotification(uikit::UILocalNotification());

    ASSERT_EQ(application->scheduledLocalNotifications().size(), 3u);
    EXPECT_EQ(application->scheduledLocalNotifications()[0].alertTitle, "Title");
    // Unset fields are left out, down to an empty {}, and the keys come in alphabetical order. The
    // line break in the body is escaped, which keeps the description on one line.
    EXPECT_EQ(observer->lines,
              (std::vector<std::string>{
                  "at 2021-06-01 10:30:00 Europe/Berlin {\"alertBody\":\"Line one\\nline \\\"two\\\"\",\"alertTitle\":"
                  "\"Title\",\"applicationIconBadgeNumber\":3,\"category\":\"REPLY\",\"soundName\":\"chime\","
                  "\"userInfo\":{\"custom\":7,\"vur.message_id\":\"m1\"}}",
                  "at 1970-01-01 00:00:00 GMT {}",
                  "at once {}",
              }));
}

}  // namespace
}  // namespace vedtest
