/*
 * Checks the starting values of one event name's counters and then counts them up. The factory
 * lets through only a valid name and counts of zero or more, and the three increment methods pass
 * their own counter, log code and message to one shared helper. Because that helper wraps to 0, a
 * count never turns negative.
 */
#include "measurement/foundation/DAVEventAggregates.h"

#include <limits>

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

void DAVIncrementRowCounter(int32_t& counter, int64_t overflowCode, const char* overflowMessage) {
    // The limit is tested before adding because signed overflow is undefined in C++. The wrapping
    // call itself is not counted: 2147483647 becomes 0, and the next call gives 1.
    if (counter == std::numeric_limits<int32_t>::max()) {
        counter = 0;
        DAVMeasurementMonitor()->logWithLevel(4, overflowCode, overflowMessage);
        return;
    }
    ++counter;
}

std::shared_ptr<DAVEventAggregates> DAVEventAggregates::initWithName(const std::string& name, int32_t lifetimeCount,
                                                                     int32_t currentBundleCount,
                                                                     int32_t currentSessionCount,
                                                                     double lastFireTimestamp) {
    if (!DAVDataTypeValidator::isValidInternalEventName(foundation::Value(name), nullptr)) return nullptr;
    if (lifetimeCount < 0 || currentBundleCount < 0 || currentSessionCount < 0) {
        DAVMeasurementMonitor()->logWithLevel(4, 17000,
                                              "Failed to create event aggregates object. Received negative count.");
        return nullptr;
    }
    // The sampling and bundling fields are not arguments: they start at their defaults (rate 1, no
    // sampled ID) until their setters are called.
    return std::make_shared<DAVEventAggregates>(name, lifetimeCount, currentBundleCount, currentSessionCount,
                                                lastFireTimestamp);
}

void DAVEventAggregates::incrementLifetimeCount() {
    DAVIncrementRowCounter(lifetimeCount_, 17001, "Lifetime count overflow. Lifetime count reset to 0.");
}

void DAVEventAggregates::incrementCurrentBundleCount() {
    DAVIncrementRowCounter(currentBundleCount_, 17002, "Bundle count overflow. Bundle count reset to 0.");
}

void DAVEventAggregates::incrementCurrentSessionCount() {
    DAVIncrementRowCounter(currentSessionCount_, 17003, "Session count overflow. Session count reset to 0.");
}
