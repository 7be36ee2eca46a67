// The analytics layer's user properties: the public and internal setters, the user ID, the
// personalised-ads switch, removal, the queries, and the ads origin's event-ID conversion.

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/analytics/DAVAnalyticsState.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/foundation/Text.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

// Values set through the public string setter and the user ID go in under "app". Numbers, the
// two-argument internal setter and the "_npa" property that follows the ads switch use "auto".
constexpr const char kPropertyAppOrigin[] = "app";
constexpr const char kPropertyAutoOrigin[] = "auto";
constexpr const char kUserIDName[] = "_id";
constexpr const char kNonPersonalizedAdsName[] = "_npa";
constexpr const char kAllowPersonalizedAdsName[] = "allow_personalized_ads";
constexpr const char kAdEventIDParameter[] = "_aeid";

// An invalid user-property name: error event 15 for a reserved one, else 6, the name cut at 24.
void reportInvalidName(const std::string& name, DAVDataTypeValidator::Failure failure) {
    DAVLogErrorEventWithParameters(failure == DAVValidationFailureReserved ? DAVErrorEventCodeUserPropertyNameIsReserved
                                                                           : DAVErrorEventCodeInvalidUserPropertyName,
                                   Value(name), kDAVDataTypeUserAttributeMaxNameLength, Value(name));
}

// Null as long as no engine exists, and callers must test for it. A property record then goes no
// further, the property query answers with an empty dictionary, and the maximum query makes no
// callback.
std::shared_ptr<DAVMeasurement> engineIfAny() {
    return DAVMeasurement::hasSharedInstance() ? DAVMeasurement::sharedInstance() : nullptr;
}

}  // namespace

// The pointer is allocated once, on first use, and never freed, so the instance stays usable for
// queue work that is still running while static objects are destroyed at exit. The language makes
// the first initialisation thread-safe.
std::shared_ptr<DAVAnalytics> DAVAnalytics::sharedInstance() {
    static const auto* shared = new std::shared_ptr<DAVAnalytics>(std::make_shared<DAVAnalytics>());
    return *shared;
}

// The order of the checks matters: the ads switch first, then null as removal, then the name, the
// type and the value. All of them run on the caller's thread; only the finished record is queued,
// by the internal setter or the internal removal.
void DAVAnalytics::setUserPropertyString(const Value& value, const std::string& name) {
    if (!DAVAEU::isOSSupported()) return;
    auto monitor = DAVMeasurement::monitor();
    // The ads name is taken as a switch only while the remote configuration has the feature on.
    // Otherwise it falls through and is handled like a property of any other name.
    if (name == kAllowPersonalizedAdsName && DAVMeasurement::remoteConfig()->personalizedAdsFeatureEnabled()) {
        const bool enabled = isAnalyticsEnabled();
        if (!enabled) monitor->logWithLevel(7, 25033, "Personalized Ads property changed while Analytics is disabled");
        std::optional<Value> allowed;
        // Null leaves the optional empty, which differs from false: the stored choice becomes
        // "none" and not "denied". Strings are read as boolean text, other values through their
        // own conversion.
        if (!value.isNull())
            allowed = Value(value.isString() ? foundation::boolValue(value.stringOr()) : value.boolValue());
        // The choice is stored even while analytics is disabled; only the "_npa" property below is
        // left out then.
        DAVPersistedConfig::sharedInstance()->setAllowPersonalizedAds(allowed);
        if (enabled) {
            // An empty answer becomes a null value, which the internal setter turns into the
            // removal of "_npa". The property is therefore either set to the wanted flag or taken
            // away.
            auto wanted = DAVMeasurement::shouldDisableAdPersonalization();
            sharedInstance()->setInternalUserProperty(wanted ? Value(*wanted) : Value(), kNonPersonalizedAdsName,
                                                      kPropertyAutoOrigin);
        }
        return;
    }
    // This must come before the type check, since null is no string and would be logged as a wrong
    // type. It also comes before the name check, so clearing a property with an invalid name is
    // ignored quietly, while setting one gives an error event.
    if (value.isNull()) {
        removeUserAttributeForName(name);
        return;
    }
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (!DAVDataTypeValidator::isValidPublicUserAttributeName(Value(name), &failure)) {
        reportInvalidName(name, failure);
        return;
    }
    if (!value.isString()) {
        monitor->logWithLevel(0, 25003, "User property must be NSString. Value", value);
        return;
    }
    failure = DAVValidationFailureNone;
    // The length limit for public values applies here, and the internal setter then checks again
    // by its own rules. A 37-character value, for example, is too long: it is not stored and gives
    // error event 7. Any other failure drops the value without a report.
    if (DAVDataTypeValidator::isValidPublicUserAttributeValue(
            DAVValueObject(DAVValue::initWithString(value.stringOr())), &failure)) {
        sharedInstance()->setInternalUserProperty(value, name, kPropertyAppOrigin);
    } else if (failure == DAVValidationFailureTooLong) {
        DAVLogErrorEventWithParameters(DAVErrorEventCodeUserPropertyValueTooLong, Value(name),
                                       kDAVDataTypeUserAttributeMaxNameLength, value);
    }
}

// The ID skips the public name and value checks, because it goes straight to the internal setter
// and internal removal as "_id". That is how a 200-character ID is accepted although a public
// property of 37 characters is not. Null clears the ID.
void DAVAnalytics::setUserID(const Value& userID) {
    if (!DAVAEU::isOSSupported()) return;
    if (userID.isNull()) {
        removeInternalUserAttributeForName(kUserIDName);
    } else if (userID.isString()) {
        sharedInstance()->setInternalUserProperty(userID, kUserIDName, kPropertyAppOrigin);
    } else {
        DAVMeasurement::monitor()->logWithLevel(0, 25004, "User ID must be NSString. User ID", userID);
    }
}

// Removal under a name that fails the public check does nothing and reports nothing. The platform
// check is left to the internal removal.
void DAVAnalytics::removeUserAttributeForName(const std::string& name) {
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (DAVDataTypeValidator::isValidPublicUserAttributeName(Value(name), &failure)) {
        removeInternalUserAttributeForName(name);
    }
}

// The name is checked before the value, so a bad name is reported whatever comes with it. Null is
// no number and is ignored here; unlike in the string setter, it does not remove the property.
void DAVAnalytics::setUserAttributeNumber(const Value& number, const std::string& name) {
    if (!DAVAEU::isOSSupported()) return;
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (!DAVDataTypeValidator::isValidPublicUserAttributeName(Value(name), &failure)) {
        reportInvalidName(name, failure);
        return;
    }
    if (!number.isNumber()) return;
    sharedInstance()->setInternalUserProperty(number, name, kPropertyAutoOrigin);
}

void DAVAnalytics::setInternalUserProperty(const Value& value, const std::string& name) {
    sharedInstance()->setInternalUserProperty(value, name, kPropertyAutoOrigin);
}

// The setters for strings, numbers, the user ID and "_npa" all meet here. Everything is checked on
// the caller's thread, so that only a record which can become an attribute is queued;
// takeLoggedCall later turns it back into one for the engine.
void DAVAnalytics::setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin) {
    if (!DAVAEU::isOSSupported()) return;
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (!DAVDataTypeValidator::isValidInternalUserAttributeName(Value(name), &failure)) {
        DAVLogErrorEventWithParameters(DAVErrorEventCodeInvalidUserPropertyName, Value(name),
                                       kDAVDataTypeUserAttributeMaxNameLength, Value(name));
        return;
    }
    // Counted in UTF-16 units and not in bytes, so "é" counts as one although it takes two bytes
    // in UTF-8. An empty origin is refused as well.
    const int64_t originLength = foundation::utf16Length(origin);
    if (originLength < 1 || originLength > kDAVDataTypeEventMaxOriginLength) {
        DAVMeasurement::monitor()->logWithLevel(
            1, 25005, "Unable to set user property. Origin is invalid. Origin, name", Value(origin), Value(name));
        return;
    }
    // Null is looked at only after the name and origin have passed, so a removal asked for through
    // this method with a bad origin is refused like a set.
    if (value.isNull()) {
        removeInternalUserAttributeForName(name);
        return;
    }
    // A value that has no DAVValue form is dropped here without a log line.
    auto measurementValue = DAVValue::valueFromObject(value);
    if (!measurementValue) return;
    failure = DAVValidationFailureNone;
    if (DAVDataTypeValidator::isValidInternalUserAttributeValue(DAVValueObject(measurementValue), name, &failure)) {
        // A trial run whose result is thrown away: it only shows that the parts make an attribute.
        // The timestamp 0 is a filler, since the real attribute is built from the record in
        // takeLoggedCall with the record's own time.
        if (!DAVUserAttribute::initWithOrigin(origin, name, measurementValue, 0)) return;
        // The lambda refers to this method's arguments and locals, so it has to run before the
        // call returns. The clock is read when the record is built, not when the checks began.
        queueLoggedCall([&] {
            return DAVIntakeUserPropertyRecord{origin, name, DAVValueObject(measurementValue),
                                               foundation::Clock::current()->now()};
        });
    } else if (failure == DAVValidationFailureTooLong) {
        // The error event carries the value as text: the string itself if there is one, else the
        // value's description.
        DAVLogErrorEventWithParameters(
            DAVErrorEventCodeUserPropertyValueTooLong, Value(name), kDAVDataTypeUserAttributeMaxNameLength,
            Value(measurementValue->stringValue().value_or(measurementValue->description())));
    }
}

// A removal travels as the same kind of record as a set, so the two keep their order. The null
// value marks it, and the origin stays empty. The name is not checked here; callers that need a
// check do it first.
void DAVAnalytics::removeInternalUserAttributeForName(const std::string& name) {
    if (!DAVAEU::isOSSupported()) return;
    queueLoggedCall([&] {
        return DAVIntakeUserPropertyRecord{"", name, Value(), foundation::Clock::current()->now()};
    });
}

// The receiving end of queueLoggedCall's records. Events go on to the event path with all their
// fields; a property record with a null value becomes a removal, any other a set. The position is
// handed along in every case that gets as far as the engine or a skip.
void DAVAnalytics::takeLoggedCall(const DAVIntakeRecord& record, std::optional<DAVIntakeLog::Position> position) {
    if (const auto* event = std::get_if<DAVIntakeEventRecord>(&record)) {
        logEventOnSerialQueue(event->origin, event->isPublic, event->name, event->parameters, event->timestamp,
                              event->ignoreEnabled, event->ignoreInterceptor, event->screenParameters, position);
        return;
    }
    // After the event test this must be a property record; std::get would throw on any further
    // kind, so a new kind of record needs its own branch above.
    const auto& property = std::get<DAVIntakeUserPropertyRecord>(record);
    auto engine = engineIfAny();
    if (!engine) return;
    if (property.value.isNull()) {
        // The record supplies only the name and the timestamp. The empty origin and the 0 fill the
        // other places of the attribute.
        engine->removeUserAttribute(
            std::make_shared<DAVUserAttribute>("", property.name, DAVValue::initWithDouble(0), property.timestamp),
            position);
        return;
    }
    // Checked again: read back from the log, the record may say anything.
    auto attribute = DAVUserAttribute::initWithOrigin(property.origin, property.name,
                                                      DAVValueFromObject(property.value), property.timestamp);
    // Without an attribute there is nothing to give the engine, so the record's position goes to
    // skipRecord instead.
    if (!attribute) {
        skipRecord(position);
        return;
    }
    engine->setUserAttribute(std::move(attribute), position);
}

// The whole query, argument checks included, runs as a queued operation, so it sees the properties
// set by calls queued before it. With a callback there is an answer on each early exit too, so a
// caller is not left waiting by a disabled layer.
void DAVAnalytics::userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<dispatch::Queue> queue,
                                                   UserPropertiesCallback callback) {
    queueOperationWithBlock([includingInternal, queue, callback] {
        auto monitor = DAVMeasurement::monitor();
        if (!callback) {
            monitor->logWithLevel(1, 25006, "Analytics userProperties callback cannot be nil");
            return;
        }
        if (!queue) {
            monitor->logWithLevel(1, 25007, "Cannot query for Analytics user properties. Queue cannot be nil");
            // With no queue from the caller, the empty answer goes to the main queue.
            dispatch::Queue::main()->async([callback] { callback({}); });
            return;
        }
        auto engine = engineIfAny();
        if (!isAnalyticsEnabled() || !engine) {
            monitor->logWithLevel(4, 25008, "Cannot query for public user properties when Analytics is disabled");
            queue->async([callback] { callback({}); });
            return;
        }
        // The engine answers in its own context; this hop brings the answer to the queue the
        // caller chose. The dictionary is moved into the block to save a copy.
        engine->userPropertiesIncludingInternal(includingInternal, [queue, callback](foundation::Dictionary found) {
            queue->async([callback, found = std::move(found)] { callback(found); });
        });
    });
}

// Here the arguments are checked on the caller's thread, and a bad one is logged without any
// callback. The callback also stays silent when there is no engine at the time the operation runs,
// so callers must not wait for it unconditionally.
void DAVAnalytics::maxUserPropertiesForOrigin(const std::string& origin, std::shared_ptr<dispatch::Queue> queue,
                                              MaxUserPropertiesCallback callback) {
    auto monitor = DAVMeasurement::monitor();
    if (origin.empty()) {
        monitor->logWithLevel(1, 25009,
                              "Cannot query Analytics for max user properties. Origin must be a non-empty string");
        return;
    }
    if (!queue) {
        monitor->logWithLevel(1, 25010, "Cannot query Analytics for max user properties. Queue cannot be nil. Origin",
                              Value(origin));
        return;
    }
    if (!callback) {
        monitor->logWithLevel(
            1, 25011,
            "Cannot query Analytics for max user properties. MaxUserProperties callback cannot be nil. Origin",
            Value(origin));
        return;
    }
    queueOperationWithBlock([origin, queue, callback] {
        if (auto engine = engineIfAny()) {
            engine->maxUserPropertiesForOrigin(
                origin, [queue, callback](int count) { queue->async([callback, count] { callback(count); }); });
        }
    });
}

// Only a string "_aeid" from the ads origin is rewritten; every other event passes through with
// its parameters unchanged. The change is made in a copy, so the iterator into the caller's
// dictionary stays valid.
void DAVAnalytics::logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                            const foundation::Dictionary& parameters) {
    if (!DAVAEU::isOSSupported()) return;
    foundation::Dictionary converted = parameters;
    auto adEventID = parameters.find(kAdEventIDParameter);
    if (origin == kDAVZodAzevazirodoOriginDiRudStart && adEventID != parameters.end() && adEventID->second.isString()) {
        auto monitor = DAVMeasurement::monitor();
        monitor->logWithLevel(5, 25023, "Converting AdEvent ID param from string to int64");
        const std::string text = adEventID->second.stringOr();
        // "12345" becomes the integer 12345, while "12a" stays a string and is logged.
        // "99999999999999999999" counts as numeric but does not fit, and is stored as the largest
        // int64, 9223372036854775807.
        if (DAVIsValidNumericString(text)) {
            converted[kAdEventIDParameter] = DAVValueObject(DAVValue::initWithInt64(foundation::longLongValue(text)));
        } else {
            monitor->logWithLevel(2, 25024, "AdEvent ID string is not a number");
        }
    }
    logInternalEventWithOrigin(origin, name, converted);
}
