/*
 * Keeps the numbers of the metadata row in range as they change. Daily counts stop at their
 * maximum, while the bundle index wraps to 0. Each daily increment first moves the counters to the
 * day it is given and then counts, so callers need no separate reset when the day changes.
 */
#include "measurement/foundation/DAVAppMetadata.h"

#include <limits>

#include "measurement/foundation/DAVEventAggregates.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

void countOne(int32_t& count, bool counted) {
    // Signed overflow is undefined in C++, so a full count has to be tested before the increment.
    if (counted && count < std::numeric_limits<int32_t>::max()) ++count;
}

}  // namespace

std::shared_ptr<DAVAppMetadata> DAVAppMetadata::initWithLastBundleIndex(int32_t lastBundleIndex,
                                                                        double lastBundleStartTimestamp,
                                                                        double lastBundleEndTimestamp) {
    if (lastBundleIndex < 0) {
        DAVMeasurementMonitor()->logWithLevel(
            4, 4000, "Failed to create app metadata object. Received negative last bundle index.");
        return nullptr;
    }
    return std::make_shared<DAVAppMetadata>(lastBundleIndex, lastBundleStartTimestamp, lastBundleEndTimestamp);
}

void DAVAppMetadata::incrementLastBundleIndex() {
    DAVIncrementRowCounter(lastBundleIndex_, 4001, "Bundle index overflow. Bundle index reset to 0.");
}

void DAVDailyCounts::incrementCountsForCurrentDay(int32_t day, bool isPublicEvent, bool isConversion) {
    // Any different day starts over, an earlier one too: with day 10 stored and 7 events counted,
    // a call for day 9 leaves day 9 with 1.
    if (day != day_) resetWithNewDay(day);
    countOne(conversionsCount_, isConversion);
    countOne(allEventsCount_, true);
    countOne(publicEventsCount_, isPublicEvent);
}

void DAVDailyCounts::incrementErrorEventsCountForCurrentDay(int32_t day) {
    if (day != day_) resetWithNewDay(day);
    countOne(allEventsCount_, true);
    countOne(errorEventsCount_, true);
}

void DAVDailyCounts::incrementRealtimeCountsForCurrentDay(int32_t day) {
    if (day != day_) resetWithNewDay(day);
    countOne(realtimeCount_, true);
}

void DAVDailyCounts::decrementAllEventsCount() {
    // Takes no day, so it lowers the count of whichever day is stored.
    if (allEventsCount_ > 0) --allEventsCount_;
}

void DAVDailyCounts::resetWithNewDay(int32_t day) {
    day_ = day;
    conversionsCount_ = allEventsCount_ = publicEventsCount_ = errorEventsCount_ = realtimeCount_ = 0;
}
