#pragma once
// A point in wall-clock time: seconds since 1970-01-01 00:00:00 UTC, as a double.
// Date::now() reads the installed clock (Clock.h), so tests control it.

#include <compare>

namespace foundation {

class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

    static Date now();
    static constexpr Date dateWithTimeIntervalSince1970(double seconds) { return Date(seconds); }
    // The platform's reference date is 2001-01-01 00:00:00 UTC.
    static constexpr double kTimeIntervalSince1970At2001 = 978307200.0;

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double timeIntervalSinceReferenceDate() const { return seconds_ - kTimeIntervalSince1970At2001; }
    constexpr double timeIntervalSinceDate(const Date& other) const { return seconds_ - other.seconds_; }
    constexpr Date dateByAddingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

}  // namespace foundation
