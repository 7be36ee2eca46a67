#pragma once
// uikit::UILocalNotification: a notification the app asks the platform to show at a given
// time (UIApplication::scheduleLocalNotification). A plain value: what is not set stays
// empty (badge 0: no badge change). With a time zone, the fire date's wall-clock time is
// kept if the device's zone changes; without one it is an absolute instant.

#include <optional>
#include <string>

#include "platform/foundation/TimeZone.h"
#include "platform/foundation/Value.h"
#include "platform/time/Date.h"

namespace uikit {

struct UILocalNotification {
    std::optional<foundation::TimeZone> timeZone;
    std::optional<foundation::Date> fireDate;
    std::optional<std::string> alertBody;
    std::optional<std::string> alertTitle;
    std::optional<std::string> soundName;
    long applicationIconBadgeNumber = 0;
    std::optional<std::string> category;
    foundation::Dictionary userInfo;
};

}  // namespace uikit
