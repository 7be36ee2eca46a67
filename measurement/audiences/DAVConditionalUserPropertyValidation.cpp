/*
 * Judges a conditional-user-property request in one pass, handing the origin, name and value rules
 * to DAVDataTypeValidator and testing the two durations here against the header's limits. The
 * caller gets only a yes or no, so which rule failed shows in the log alone.
 */
#include "measurement/audiences/DAVConditionalUserPropertyValidation.h"

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

// NaN lies within no bounds.
bool isValidConditionalUserPropertyDuration(double seconds) {
    // Both comparisons are false for NaN, which refuses it. Rewritten as a negated out-of-range
    // test (below the minimum or above the maximum), the check would let NaN through.
    return seconds >= kDAVConditionalUserPropertyMinDuration && seconds <= kDAVConditionalUserPropertyMaxDuration;
}

}  // namespace

bool DAVIsValidConditionalUserProperty(const DAVConditionalUserProperty& property) {
    using foundation::Value;
    if (!DAVDataTypeValidator::isValidConditionalUserPropertyOrigin(Value(property.origin()), nullptr)) return false;
    if (!DAVDataTypeValidator::isValidConditionalUserPropertyName(Value(property.name()), nullptr)) return false;
    if (property.value() &&
        !DAVDataTypeValidator::isValidConditionalUserPropertyValue(DAVValueObject(property.value()), nullptr)) {
        return false;
    }
    auto monitor = DAVMeasurementMonitor();
    // Zero is no way to ask for "no time-out": 0 is below 0.001 and fails, while exactly 15552000
    // passes.
    if (!isValidConditionalUserPropertyDuration(property.triggerTimeout())) {
        monitor->logWithLevel(1, 11000, "Invalid conditional user property timeout. Trigger timeout",
                              Value(property.triggerTimeout()));
        return false;
    }
    // Reached only with a good trigger time-out, so a request with both durations wrong logs 11000
    // and not 11001.
    if (!isValidConditionalUserPropertyDuration(property.timeToLive())) {
        monitor->logWithLevel(1, 11001, "Invalid conditional user property time to live. Time to live",
                              Value(property.timeToLive()));
        return false;
    }
    return true;
}
