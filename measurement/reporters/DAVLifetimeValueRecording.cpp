/*
 * Keeps a running purchase total for each currency as a user attribute. An event's currency gives
 * the attribute name and its value gives an amount in micros, which is added to the stored total
 * before the sum is written back. Input and overflow are checked before the first database change,
 * so a refused amount leaves the totals as they were. The table's newest-first order decides which
 * currency makes room for a new one.
 */
#include "measurement/reporters/DAVLifetimeValueRecording.h"
#include "measurement/database/DAVUserAttributesTable.h"

#include <cmath>
#include <optional>

#include "measurement/engine/DAVLifetimeValueRecorder.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "platform/foundation/Text.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

constexpr const char kInAppPurchaseEventName[] = "_iap";
constexpr const char kEcommercePurchaseEventName[] = "ecommerce_purchase";
constexpr const char kLifetimeValueOrigin[] = "auto";
constexpr double kMicrosPerUnit = 1000000;

// An absent parameter becomes an empty Value, so the caller handles missing and unusable ones on
// the same path and can log either.
Value lifetimeValueParameter(const DAVEvent& event, const char* key) {
    auto found = event.parameters().find(key);
    return found == event.parameters().end() ? Value() : found->second;
}

// The amount as a 64-bit integer; nothing when it lies outside that range (or is NaN).
std::optional<int64_t> lifetimeValueMicros(double micros) {
    // -2^63 and 2^63 are exact doubles; every double below 2^63 fits.
    constexpr double kTwoToThe63 = 9223372036854775808.0;
    // The negated form matters: NaN fails both comparisons and is therefore refused, whereas
    // testing for being outside the range would let it through. The check must precede the cast,
    // because converting an out-of-range double to an integer is undefined.
    if (!(micros >= -kTwoToThe63 && micros < kTwoToThe63)) return std::nullopt;
    return int64_t(micros);
}

struct LifetimeValueRecordingRegistrar {
    LifetimeValueRecordingRegistrar() {
        DAVRegisterLifetimeValueRecording({&DAVIsLifetimeValuePurchaseEvent, &DAVRecordLifetimeValueToDatabase});
    }
};
const LifetimeValueRecordingRegistrar registeredLifetimeValueRecording;

}  // namespace

bool DAVIsLifetimeValuePurchaseEvent(const DAVEvent& event) {
    return event.name() == kInAppPurchaseEventName || event.name() == kEcommercePurchaseEventName;
}

bool DAVRecordLifetimeValueToDatabase(DAVUserAttributesTable& userAttributes, const DAVEvent& event) {
    if (!DAVIsLifetimeValuePurchaseEvent(event)) return true;
    auto monitor = DAVMeasurement::monitor();

    const Value currencyParameter = lifetimeValueParameter(event, "currency");
    auto currency = DAVValueFromObject(currencyParameter);
    std::string name;
    if (currency && currency->isString() && foundation::utf16Length(*currency->stringValue()) == 3) {
        // Upper-casing makes "usd" and "USD" share one total, under "_ltv_USD".
        name =
            kDAVMeasurementUserAttributeNamePrefixLifetimeValue + foundation::uppercaseString(*currency->stringValue());
    }
    // A currency that makes no user-property name is as unusable as a missing one.
    if (name.empty() || !DAVDataTypeValidator::isValidInternalUserAttributeName(Value(name), nullptr)) {
        monitor->logWithLevel(1, 22000, "Cannot record transaction with invalid currency code", currencyParameter);
        return true;
    }
    const Value valueParameter = lifetimeValueParameter(event, "value");
    auto value = DAVValueFromObject(valueParameter);
    if (!value || !(value->isDouble() || value->isInt64())) {
        monitor->logWithLevel(1, 22001, "Cannot record transaction with invalid transaction value", valueParameter);
        return true;
    }
    const double amount = value->isDouble() ? value->doubleValue() : double(value->int64Value());
    // An ecommerce value of 4.99 becomes 4990000. Rounding is needed because most decimal
    // fractions have no exact double, so the product can land just below the whole number and
    // truncation would lose a micro. An "_iap" value of 4990000 is already in micros and must not
    // be scaled again.
    auto micros = lifetimeValueMicros(event.name() == kEcommercePurchaseEventName ? std::round(amount * kMicrosPerUnit)
                                                                                  : std::trunc(amount));
    if (!micros) {
        monitor->logWithLevel(1, 22002, "Cannot record transaction with value that is out of bounds", valueParameter);
        return false;
    }

    foundation::Error error;
    auto tracked = userAttributes.allLifetimeValueUserAttributes(&error);
    if (!tracked) {
        monitor->logWithLevel(1, 22003, "Failed to query all Lifetime Value User properties. Error",
                              DAVErrorObject(error));
        return false;
    }
    // For a currency not yet tracked this amount is the whole total; the loop below replaces it
    // with the sum when a stored attribute is found.
    int64_t total = *micros;
    bool isTracked = false;
    for (const auto& attribute : *tracked) {
        if (attribute->name() != name) continue;
        isTracked = true;
        const int64_t stored = attribute->value() ? attribute->value()->int64Value() : 0;
        // With 5000000 stored and 4990000 added, total becomes 9990000. On overflow the builtin
        // still writes a wrapped number into total, so the function must return before it is used.
        if (__builtin_add_overflow(stored, *micros, &total)) {
            monitor->logWithLevel(1, 22002, "Cannot record transaction with value that is out of bounds",
                                  valueParameter);
            return false;
        }
        break;
    }
    // An already tracked currency only replaces its own attribute and needs no room. With a limit
    // of 5 and 5 tracked, one is deleted and the write below brings the count back to 5. The empty
    // check protects back() when the limit is 0.
    if (!isTracked && !tracked->empty() &&
        int64_t(tracked->size()) >= int64_t(DAVMeasurement::remoteConfig()->maxTrackedCurrencies())) {
        const std::string& oldest = tracked->back()->name();
        // A NO without an error is not a failure here, so the new total is still written.
        if (!userAttributes.deleteUserAttributeWithName(oldest, &error) && error) {
            monitor->logWithLevel(1, 22004, "Unable to delete Lifetime Value User property. Name, error",
                                  Value(DAVFormattedUserPropertyName(Value(oldest))), DAVErrorObject(error));
            return false;
        }
    }
    // Stamping the current time moves this currency to the front of the newest-first order, so
    // currencies still in use are the last to be deleted.
    DAVUserAttribute lifetimeValue(kLifetimeValueOrigin, name, DAVValue::initWithInt64(total),
                                   foundation::Clock::current()->now());
    if (userAttributes.updateUserAttribute(&lifetimeValue, &error)) {
        monitor->logWithLevel(7, 22006, "Lifetime value has been updated in database", Value(name), Value(total));
    } else if (error) {
        monitor->logWithLevel(1, 22005, "Unable to upsert Lifetime Value User Attribute in database. Name, error",
                              Value(DAVFormattedUserPropertyName(Value(name))), DAVErrorObject(error));
        return false;
    }
    return true;
}
