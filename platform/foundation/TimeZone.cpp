/*
 * Answers offset and calendar-day questions about a zone by asking ICU. Lookups by name go through
 * one helper that refuses unknown names; its caller then falls back to GMT or gives no answer. The
 * zone object is shared as const, so copies of a TimeZone can use it without a lock. Dates are in
 * seconds and ICU works in milliseconds, so values are scaled on the way in and out.
 */
#include "platform/foundation/TimeZone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {

struct TimeZone::Zone {
    std::string name;
    std::unique_ptr<icu::TimeZone> icu;
};

namespace {

constinit TestSeam<std::string> localSeam;

std::shared_ptr<const TimeZone::Zone> makeZone(std::unique_ptr<icu::TimeZone> icuZone) {
    icu::UnicodeString id;
    icuZone->getID(id);
    auto zone = std::make_shared<TimeZone::Zone>();
    id.toUTF8String(zone->name);
    zone->icu = std::move(icuZone);
    return zone;
}

// ICU answers an unrecognised name with its "unknown" zone and not with null, so the result is
// compared with that zone and turned into nullptr.
std::unique_ptr<icu::TimeZone> knownZone(const std::string& name) {
    if (name.empty()) return nullptr;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

// getGMT() returns a zone that ICU owns, so the unique_ptr gets a clone it may delete.
std::unique_ptr<icu::TimeZone> gmtZone() { return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone()); }

std::unique_ptr<icu::TimeZone> environmentZone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        // A TZ of just ":" leaves an empty name, which knownZone refuses, so it gives GMT; an
        // empty TZ goes on to the host's zone.
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        auto zone = knownZone(name);
        return zone ? std::move(zone) : gmtZone();
    }
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (!host || *host == icu::TimeZone::getUnknown()) return gmtZone();
    return host;
}

double milliseconds(Date date) { return date.timeIntervalSince1970() * 1000.0; }

// The local zone as last looked up, and what it was looked up for.
struct LocalZoneCache {
    dispatch::Mutex mutex;
    std::string key GUARDED_BY(mutex);
    std::shared_ptr<const TimeZone::Zone> zone GUARDED_BY(mutex);
};

}  // namespace

TimeZone TimeZone::local() {
    // The zone is looked up again only when the override or TZ changed.
    static NeverDestroyed<LocalZoneCache> cache;
    auto installed = localSeam.value();
    dispatch::MutexLock lock(cache->mutex);
    const char* tz = std::getenv("TZ");
    // The prefixes keep an installed "UTC" apart from TZ=UTC. An unset and an empty TZ share the
    // key "env:", as both lead to the host's zone.
    std::string key = installed ? "set:" + *installed : std::string("env:") + (tz ? tz : "");
    if (!cache->zone || key != cache->key) {
        std::unique_ptr<icu::TimeZone> zone = installed ? knownZone(*installed) : environmentZone();
        cache->zone = makeZone(zone ? std::move(zone) : gmtZone());
        cache->key = std::move(key);
    }
    return TimeZone(cache->zone);
}

std::optional<TimeZone> TimeZone::timeZoneWithNameForTesting(const std::string& name) {
    auto zone = knownZone(name);
    if (!zone) return std::nullopt;
    return TimeZone(makeZone(std::move(zone)));
}

TimeZone TimeZone::gmt() { return TimeZone(makeZone(gmtZone())); }

const std::string& TimeZone::name() const { return zone_->name; }

long TimeZone::secondsFromGMT(Date date) const {
    int32_t rawOffset = 0, dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->icu->getOffset(milliseconds(date), false, rawOffset, dstOffset, status);
    if (U_FAILURE(status)) return 0;
    return long(rawOffset + dstOffset) / 1000;
}

// floor puts times before 1970 on the right day, where the cast alone would round toward zero: in
// GMT, -1 s is day -1 and 0 s is day 0.
long long TimeZone::dayNumber(Date date) const {
    return (long long)std::floor((date.timeIntervalSince1970() + double(secondsFromGMT(date))) / 86400.0);
}

Date TimeZone::dateFromLocalTime(double localSeconds) const {
    int32_t rawOffset = 0, dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    if (auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone_->icu.get())) {
        // The offset before the change is asked for in gaps and overlaps alike. When clocks go
        // back from +2 h to +1 h, a repeated 02:30 is read with +2 h and gives 00:30 GMT, the
        // earlier instant.
        basic->getOffsetFromLocal(localSeconds * 1000.0, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, rawOffset,
                                  dstOffset, status);
    } else {
        zone_->icu->getOffset(localSeconds * 1000.0, true, rawOffset, dstOffset, status);
    }
    if (U_FAILURE(status)) rawOffset = dstOffset = 0;
    return Date(localSeconds - double(rawOffset + dstOffset) / 1000.0);
}

bool TimeZone::isDateInSameDayAsDate(Date first, Date second) const { return dayNumber(first) == dayNumber(second); }

Date TimeZone::startOfDayForTesting(Date date) const {
    const long long day = dayNumber(date);
    const double localMidnight = double(day) * 86400.0;
    int32_t rawOffset = 0, dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->icu->getOffset(localMidnight * 1000.0, true, rawOffset, dstOffset, status);
    Date start(localMidnight - double(rawOffset + dstOffset) / 1000.0);
    if (dayNumber(start) == day) return start;
    // Midnight does not exist that day (a clock change at midnight): the day begins
    // with the change itself.
    if (auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone_->icu.get())) {
        // Here start lies outside the wanted day. If clocks jump from 00:00 to 01:00 at 03:00 GMT
        // and ICU answered -2 h, start is 02:00 GMT, still 23:00 the day before, and the next
        // transition gives 03:00 GMT.
        icu::TimeZoneTransition transition;
        if (basic->getNextTransition(milliseconds(start), false, transition)) {
            return Date(transition.getTime() / 1000.0);
        }
    }
    return start;
}

TestSeam<std::string>& TimeZone::localForTesting() { return localSeam; }

}  // namespace foundation
