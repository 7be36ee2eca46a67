#pragma once
// foundation::DateFormatter: reads dates written in a fixed numeric pattern, as the
// "en_US_POSIX" locale writes them (ASCII digits, Gregorian calendar), on the clock of
// the local time zone, read at each call.
//
// Pattern letters: "yyyy" (four digits), "MM", "dd", "HH" (00-23), "mm", "ss" (two digits
// each); every other character but a letter stands for itself. A pattern with any other
// letter reads nothing. Reading is strict: a field of another width, a value out of its
// range (month 13, 31 April, hour 24), a missing field, another separator or trailing
// text gives nothing. Fields the pattern lacks are those of 1970-01-01 00:00:00. The local
// time becomes an instant as TimeZone::dateFromLocalTime says (gaps and overlaps).
//
// Immutable after setup; a formatter may be used from one thread at a time.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/TimeZone.h"
#include "platform/time/Date.h"

namespace foundation {

class DateFormatter {
public:
    explicit DateFormatter(std::string dateFormat) : dateFormat_(std::move(dateFormat)) {}

    std::optional<Date> dateFromString(std::string_view text) const;

private:
    std::string dateFormat_;
};

}  // namespace foundation
