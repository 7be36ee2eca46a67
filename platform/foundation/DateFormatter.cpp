/*
 * Walks the pattern and the text side by side: a run of equal letters reads one number, any other
 * character must match itself, and the first mismatch ends the reading with nothing. Ranges are
 * checked once both are used up, because the length of a month depends on a year that may come
 * later in the pattern. The fields then become seconds on the local clock, counted from 1970 with
 * daysFromCivil, and TimeZone turns those into the instant.
 */
#include "platform/foundation/DateFormatter.h"

#include <cstdint>

namespace foundation {

namespace {

// Days from 1970-01-01 to the given Gregorian date.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day falls at the end of one; January and February
    // belong to the year before. For 1970-01-01 that gives year 1969, era 4 and day 135080 of the
    // era, and 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + int64_t(dayOfEra) - 719468;
}

unsigned daysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool isPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    size_t at = 0;
    // Reads exactly `width` digits at `at`.
    const auto digits = [&](size_t width) -> std::optional<unsigned> {
        // The subtraction cannot wrap, since `at` never passes the end of the text.
        if (text.size() - at < width) return std::nullopt;
        unsigned value = 0;
        for (size_t i = 0; i < width; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        at += width;
        return value;
    };
    const std::string_view pattern = dateFormat_;
    for (size_t p = 0; p < pattern.size();) {
        const char letter = pattern[p];
        if (!isPatternLetter(letter)) {
            if (at >= text.size() || text[at] != letter) return std::nullopt;
            ++at, ++p;
            continue;
        }
        size_t run = 1;
        while (p + run < pattern.size() && pattern[p + run] == letter) ++run;
        const std::string_view field = pattern.substr(p, run);
        p += run;
        std::optional<unsigned> value;
        if (field == "yyyy") {
            value = digits(4);
            if (value) year = *value;
        } else if (field == "MM" || field == "dd" || field == "HH" || field == "mm" || field == "ss") {
            value = digits(2);
            if (value) {
                switch (letter) {
                    case 'M': month = *value; break;
                    case 'd': day = *value; break;
                    case 'H': hour = *value; break;
                    case 'm': minute = *value; break;
                    default: second = *value; break;
                }
            }
        }
        // Also reached by an unknown run such as "yy" or "MMM", which leaves `value` empty.
        if (!value) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // The month is tested first because daysInMonth indexes its table with it.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    const double localSeconds =
        double(daysFromCivil(year, month, day)) * 86400.0 + double(hour * 3600 + minute * 60 + second);
    return TimeZone::local().dateFromLocalTime(localSeconds);
}

}  // namespace foundation
