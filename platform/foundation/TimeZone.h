#pragma once
// foundation::TimeZone: a named time zone ("Europe/Berlin") with its offset from GMT at
// a given date, and the calendar-day questions asked in it.
//
// The local zone is the one TZ names when it is set (":Europe/Berlin" or "Europe/Berlin"),
// else the system's; an unknown name gives GMT. Tests may install another local zone.
// Time zone objects are immutable and safe to share between threads.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/ScopedOverride.h"
#include "platform/time/Date.h"

namespace foundation {

class TimeZone {
public:
    static TimeZone local();
    // nullopt for a name the time-zone database does not know.
    static std::optional<TimeZone> timeZoneWithNameForTesting(const std::string& name);
    static TimeZone gmt();

    const std::string& name() const;
    long secondsFromGMT(Date date = Date::now()) const;

    // The instant at which this zone's clocks show `localSeconds` (seconds since 1970-01-01
    // 00:00:00 on the local clock). A wall time skipped by a clock change (a gap) is read
    // with the offset in force before the change, so 02:30 in a gap of 02:00-03:00 is the
    // instant the clocks show 03:30, as mktime with tm_isdst -1 gives it; a wall time the
    // clocks show twice (an overlap) is its first occurrence, which mktime gives only
    // sometimes (its answer depends on earlier calls), so one rule is pinned here.
    Date dateFromLocalTime(double localSeconds) const;
    // Whether both dates fall on the same calendar day in this zone.
    bool isDateInSameDayAsDate(Date first, Date second) const;
    // The first instant of the calendar day of `date` in this zone (usually its midnight).
    Date startOfDayForTesting(Date date) const;

    // Test seam (ScopedOverride.h), cleared by resetForTesting() (foundation's reset): while
    // a zone name is installed, it is the local zone instead of the environment's choice;
    // an unknown name gives GMT.
    static TestSeam<std::string>& localForTesting();
    static void resetForTesting() { localForTesting().clear(); }

    struct Zone;

private:
    explicit TimeZone(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}
    long long dayNumber(Date date) const;

    std::shared_ptr<const Zone> zone_;
};

}  // namespace foundation
