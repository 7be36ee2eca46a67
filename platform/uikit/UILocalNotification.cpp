/*
 * Turns a notification into one display line: the fire time, shifted into its zone and split into
 * calendar fields, then the fields that are set, as JSON.
 */
#include "platform/uikit/UILocalNotification.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace uikit {
namespace {

std::string wallClockText(foundation::Date date, const foundation::TimeZone& zone) {
    // Adding the zone's offset lets gmtime_r produce local fields: 1.9 s at an offset of 3600
    // floors to 1, becomes 3601 and prints 01:00:01. Flooring also takes times before 1970 down,
    // so -0.5 becomes -1.
    const double local = std::floor(date.timeIntervalSince1970()) + double(zone.secondsFromGMT(date));
    // Must come before the cast: converting a NaN, an infinity or a double beyond time_t's range
    // to an integer is undefined.
    if (!std::isfinite(local) || std::fabs(local) > 1e15) return "(unrepresentable date)";
    const std::time_t seconds = std::time_t(local);
    std::tm fields{};
    if (!gmtime_r(&seconds, &fields)) return "(unrepresentable date)";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

}  // namespace

std::string UILocalNotification::description() const {
    std::string when = "at once";
    if (fireDate) {
        const foundation::TimeZone zone = timeZone.value_or(foundation::TimeZone::gmt());
        when = "at " + wallClockText(*fireDate, zone) + " " + zone.name();
    }
    foundation::Dictionary fields;
    if (alertBody) fields["alertBody"] = *alertBody;
    if (alertTitle) fields["alertTitle"] = *alertTitle;
    if (applicationIconBadgeNumber != 0) fields["applicationIconBadgeNumber"] = applicationIconBadgeNumber;
    if (category) fields["category"] = *category;
    if (soundName) fields["soundName"] = *soundName;
    if (!userInfo.empty()) fields["userInfo"] = userInfo;
    const foundation::Value value(std::move(fields));
    return when + " " + value.toJSON().value_or(value.description());
}

}  // namespace uikit
