#pragma once
// uikit::UILocalNotification: a notification the app asks the platform to show at a given
// time (UIApplication::scheduleLocalNotification). A plain value: what is not set stays
// empty (badge 0: no badge change). With a time zone, the fire date's wall-clock time is
// kept if the device's zone changes; without one it is an absolute instant.
//
// description() is one line for displays: "at <fire date as the wall-clock time of its zone,
// yyyy-MM-dd HH:mm:ss> <zone name>" (GMT without a zone; "at once" without a fire date),
// then the fields that are set as compact JSON with sorted keys ("alertBody", "alertTitle",
// "applicationIconBadgeNumber", "category", "soundName", "userInfo"), so that text from
// outside cannot break the line.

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

    std::string description() const;
};

}  // namespace uikit
