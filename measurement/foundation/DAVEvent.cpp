/*
 * Builds checked measurement events and turns them into protocol messages and back. Creating,
 * copying and reading a message all go through initWithOrigin, which checks origin and name, has
 * the parameters normalized, and returns null when origin or name is refused. Bad parameters don't
 * stop an event: they are dropped, and the first recorded problem is kept in the error parameters.
 * The event's marks (origin, conversion, realtime, debug) are entries of the same dictionary,
 * under names that begin with an underscore.
 */
#include "measurement/foundation/DAVEvent.h"

#include <set>
#include <vector>

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVEventParameterUtil.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "platform/foundation/Text.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

constexpr const char kOriginParameter[] = "_o";
constexpr const char kConversionParameter[] = "_c";
constexpr const char kRealtimeParameter[] = "_r";
constexpr const char kDebugParameter[] = "_dbg";
constexpr const char kScreenNameParameter[] = "_sn";
constexpr const char kScreenClassParameter[] = "_sc";
constexpr const char kScreenInstanceParameter[] = "_si";
constexpr const char kTrimmedSuffix[] = "...";

std::shared_ptr<DAVMonitor> monitor() { return DAVMeasurementMonitor(); }

Value int64One() { return DAVValueObject(DAVValue::initWithInt64(1)); }

// An "_ev" of exactly 256 code points plus "..." was cut before and stays as it is.
bool isTrimmedErrorValue(const std::string& text, size_t length) {
    // Copying an event normalizes its parameters again. Without this test a value once cut from
    // 300 code points would count as too long at 256 + 3 = 259, and its "_el" of 300 would be
    // replaced by 259.
    return length == size_t(kDAVDataTypeInternalEventParameterMaxValueLength) + 3 && text.ends_with(kTrimmedSuffix);
}

// The event's origin: a forwarded one, else (only for want of the suffix) an internal one.
bool isValidOrigin(const Value& origin) {
    auto failure = DAVValidationFailureNone;
    if (DAVDataTypeValidator::isValidForwardedEventOrigin(origin, &failure)) return true;
    // A nil or empty origin, or a bad name before the suffix, fails with another code and gets no
    // second check: "a b+vtm" is refused for its blank, not retried as an internal origin.
    return failure == DAVValidationFailureNotForwardedOrigin &&
           DAVDataTypeValidator::isValidInternalEventOrigin(origin, nullptr);
}

void capPublicParameters(Dictionary& parameters) {
    int publicCount = DAVEventPublicParameterCount(parameters);
    // Keys in plain string order, walked from the last one.
    for (auto it = parameters.end(); publicCount > kDAVDataTypeEventParameterMaxCount && it != parameters.begin();) {
        --it;
        // Names with a leading underscore are kept, so the event's own marks survive; of 27 public
        // names the two that sort last go.
        if (!it->first.empty() && it->first.front() != '_') {
            // erase returns the entry after the removed one, so the next step back lands on the
            // entry before it.
            it = parameters.erase(it);
            --publicCount;
        }
    }
    DAVAddErrorParameter(parameters, DAVErrorEventCodeParameterLimitReached);
    monitor()->logWithLevel(
        1, 16001,
        "Event cannot contain more than " + std::to_string(kDAVDataTypeEventParameterMaxCount) + " parameters");
}

// The text of a screen parameter: a string, or a string DAVValue.
std::optional<std::string> screenText(const Value& object) {
    if (auto text = object.string()) return *text;
    if (auto value = DAVValueFromObject(object)) return value->stringValue();
    return std::nullopt;
}

}  // namespace

int DAVEventPublicParameterCount(const Dictionary& parameters) {
    int count = 0;
    for (const auto& entry : parameters) count += DAVEventUtilIsPublicName(Value(entry.first)) ? 1 : 0;
    return count;
}

bool DAVEventUtilIsErrorEvent(const std::shared_ptr<const DAVEvent>& event) {
    if (!event || event->name().empty()) {
        monitor()->logWithLevel(1, 18004, "Unable to check the event name. Name is empty");
        return false;
    }
    return event->name() == "_err";
}

std::shared_ptr<DAVEvent> DAVEvent::initWithOrigin(const Value& origin, bool isPublic, const Value& name,
                                                   double timestamp, double previousTimestamp,
                                                   const Dictionary& parameters) {
    // Past these checks origin and name are known to be strings, which lets *origin.string() and
    // *name.string() be read below without a test for null.
    if (!isValidOrigin(origin)) return nullptr;
    if (isPublic && !DAVDataTypeValidator::isValidPublicEventName(name, nullptr)) return nullptr;
    if (!DAVDataTypeValidator::isValidInternalEventName(name, nullptr)) return nullptr;
    // Time running backwards is only logged; the event is still made with both times as given.
    if (previousTimestamp > timestamp) {
        monitor()->logWithLevel(4, 16002, "Event created with previous timestamp after current timestamp");
    }
    Dictionary normalized = normalizedParametersForParameters(parameters, isPublic).value_or(Dictionary{});
    Dictionary copied;
    for (auto& [key, value] : normalized) {
        auto held = DAVValueFromObject(value);
        copied.emplace(key, held ? DAVValueObject(held->copy()) : value);
    }
    // Written after normalizing and copying, so that a caller's own "_o" can't disagree with the
    // event's origin, and an event without parameters has one too.
    copied[kOriginParameter] = DAVValueObject(DAVValue::initWithString(*origin.string()));
    auto event =
        std::make_shared<DAVEvent>(*origin.string(), *name.string(), timestamp, previousTimestamp, std::move(copied));
    // An event that fails the conversion check is kept but loses its mark. Only "_c" equal to
    // int64 1 brings it here; another value stays untouched.
    if (event->isConversion() && !DAVValidateConversionEventParameters(event->parameters_)) {
        event->parameters_.erase(kConversionParameter);
    }
    return event;
}

// Walks the input once without changing it, collecting names to drop in `removed` and new or
// replacing entries in `additions`, then merges the two. Gives nothing for empty input, but an
// empty dictionary when all entries were dropped without an error to record.
std::optional<Dictionary> DAVEvent::normalizedParametersForParameters(const Dictionary& parameters,
                                                                      bool isPublicEvent) {
    if (parameters.empty()) return std::nullopt;
    std::set<std::string> removed;
    Dictionary additions;
    for (const auto& [key, object] : parameters) {
        if (!isValidParameterKey(Value(key), isPublicEvent, additions)) {
            removed.insert(key);
            continue;
        }
        auto value = DAVValue::valueFromObject(object);
        if (!value) {
            removed.insert(key);
            monitor()->logWithLevel(4, 16000, "Event parameter value must be of type NSString or NSNumber. Type",
                                    Value(DAVClassNameOfObject(object)));
            continue;
        }
        auto failure = DAVValidationFailureNone;
        bool valid =
            !isPublicEvent || DAVDataTypeValidator::isValidPublicEventParameterValue(DAVValueObject(value), &failure);
        bool trimmed = false;
        // An overlong "_ev" is cut, not dropped, so that the record of an error survives. If this
        // walk has recorded nothing yet, 300 code points become the first 256 plus "...", with
        // "_el" 300.
        if (valid && key == kDAVErrorParameterValue) {
            auto text = value->stringValue();
            const size_t length = text ? foundation::codePointCount(*text) : 0;
            if (length > size_t(kDAVDataTypeInternalEventParameterMaxValueLength) &&
                !isTrimmedErrorValue(*text, length)) {
                // Must be worked out before the call, which fills the entries tested here. True
                // means `additions` will hold the cut text, and the conversion at the end of the
                // loop must not put the full text over it.
                trimmed = !additions.count(kDAVErrorParameterValue) && !additions.count(kDAVErrorParameterLength);
                DAVAddErrorValueAndLengthParameters(additions, Value(*text),
                                                    kDAVDataTypeInternalEventParameterMaxValueLength, Value(*text));
            }
        } else if (valid) {
            valid = DAVDataTypeValidator::isValidInternalEventParameterValue(DAVValueObject(value), &failure);
        }
        if (!valid) {
            removed.insert(key);
            // Of the value failures only an overlong text is recorded: 300 code points under
            // "note" give "_ev" "note" and "_el" 300. The value itself is not repeated, and later
            // failures in the same walk add nothing.
            if (failure == DAVValidationFailureTooLong && !additions.count(kDAVErrorParameterCode)) {
                DAVAddErrorParameters(additions, DAVErrorEventCodeInvalidParameterValue, Value(key),
                                      kDAVDataTypeEventParameterMaxNameLength, value->value());
            }
            continue;
        }
        if (!DAVValueFromObject(object) && !trimmed) additions[key] = DAVValueObject(value);
    }

    Dictionary result;
    if (removed.size() == parameters.size()) {
        result = std::move(additions);
    } else if (!removed.empty() || !additions.empty()) {
        result = parameters;
        for (const auto& key : removed) result.erase(key);
        for (auto& [key, value] : additions) result[key] = std::move(value);
    } else {
        result = parameters;
    }
    // Counted after the merge, so dropped entries don't use up the limit: 30 public names with 6
    // refused leave 24, and nothing more is removed.
    if (DAVEventPublicParameterCount(result) > kDAVDataTypeEventParameterMaxCount) capPublicParameters(result);
    return result;
}

bool DAVEvent::isValidParameterKey(const Value& key, bool isPublicEvent, Dictionary& errorParameters) {
    auto failure = DAVValidationFailureNone;
    // The public check runs first and, when it fails, its reason stands because the internal check
    // is skipped. That is how a reserved name gets its own code and not the general one.
    if ((!isPublicEvent || DAVDataTypeValidator::isValidPublicEventParameterName(key, &failure)) &&
        DAVDataTypeValidator::isValidInternalEventParameterName(key, &failure)) {
        return true;
    }
    if (!errorParameters.count(kDAVErrorParameterCode)) {
        auto code = failure == DAVValidationFailureReserved ? DAVErrorEventCodeParameterNameIsReserved
                                                            : DAVErrorEventCodeInvalidParameterName;
        const Value text = key.string() ? key : Value(DAVClassNameOfObject(key));
        // The length is given only when it is the problem: a name of 45 code points is cut to 40
        // plus "..." with "_el" 45, while a short name with a blank in it gets no "_el".
        const bool tooLong =
            foundation::codePointCount(*text.string()) > size_t(kDAVDataTypeEventParameterMaxNameLength);
        DAVAddErrorParameters(errorParameters, code, text, kDAVDataTypeEventParameterMaxNameLength,
                              tooLong ? text : Value());
    }
    return false;
}

std::shared_ptr<DAVEvent> DAVEvent::copy() const {
    // Not public, even if the event was made as one: the stored parameters hold "_o", and the
    // public name check refuses names that don't start with a letter.
    return initWithOrigin(Value(origin_), false, Value(name_), timestamp_, previousTimestamp_, parameters_);
}

std::shared_ptr<DAVEvent> DAVEvent::copyWithPreviousTimestamp(double previousTimestamp) const {
    return initWithOrigin(Value(origin_), false, Value(name_), timestamp_, previousTimestamp, parameters_);
}

std::shared_ptr<DAVEvent> DAVEvent::copyWithParameters(const Dictionary& parameters) const {
    // The given parameters replace the old ones and aren't merged with them; only "_o" is put back
    // by initWithOrigin. Marks such as "_c" or "_dbg" are lost unless they are passed in.
    return initWithOrigin(Value(origin_), false, Value(name_), timestamp_, previousTimestamp_, parameters);
}

bool DAVEvent::hasInt64One(const char* key) const {
    auto found = parameters_.find(key);
    if (found == parameters_.end()) return false;
    auto value = DAVValueFromObject(found->second);
    // The type counts as well as the value: a double 1.0 or the text "1" is not a set mark.
    return value && value->isInt64() && value->int64Value() == 1;
}

bool DAVEvent::isConversion() const { return hasInt64One(kConversionParameter); }

void DAVEvent::setConversion(bool conversion) {
    if (conversion) {
        if (!DAVValidateConversionEventParameters(parameters_)) return;
        parameters_[kConversionParameter] = int64One();
        auto error = parameters_.find(kDAVErrorParameterCode);
        auto code = error == parameters_.end() ? nullptr : DAVValueFromObject(error->second);
        // Only the limit's own code is taken back, since the mark it stood for is restored;
        // another error stays. Clearing a conversion and setting it again thus leaves no trace.
        if (code && code->isInt64() && code->int64Value() == DAVErrorEventCodeConversionEventLimitReached) {
            parameters_.erase(error);
        }
    } else if (parameters_.erase(kConversionParameter)) {
        // Reached only when a mark was really removed, so clearing an event that was no conversion
        // records no error.
        DAVAddErrorParameter(parameters_, DAVErrorEventCodeConversionEventLimitReached);
    }
}

bool DAVEvent::isRealtime() const {
    auto found = parameters_.find(kRealtimeParameter);
    if (found == parameters_.end()) return false;
    auto value = DAVValueFromObject(found->second);
    if (value && value->isInt64()) return value->int64Value() == 1;
    monitor()->logWithLevel(1, 16006, "Realtime parameter must be an int64. Event name", Value(name_));
    return false;
}

void DAVEvent::setRealtime(bool realtime) {
    if (realtime) {
        parameters_[kRealtimeParameter] = int64One();
    } else {
        parameters_.erase(kRealtimeParameter);
    }
}

bool DAVEvent::isDebug() const { return hasInt64One(kDebugParameter); }

void DAVEvent::setDebug(bool debug) {
    if (debug) {
        parameters_[kDebugParameter] = int64One();
    } else {
        parameters_.erase(kDebugParameter);
    }
}

bool DAVEvent::addScreenParameters(const Dictionary& screenParameters) {
    // Screen parameters already on the event are not replaced. All tests come before the first
    // write, so a refusal leaves the parameters unchanged.
    if (screenParameters.empty() || DAVHasScreenParameters(parameters_)) return false;
    auto screenClass = screenParameters.find(kScreenClassParameter);
    auto screenInstance = screenParameters.find(kScreenInstanceParameter);
    if (screenClass == screenParameters.end() || screenInstance == screenParameters.end()) return false;

    auto classText = screenText(screenClass->second);
    if (!classText) return false;
    if (!DAVDataTypeValidator::isValidScreenParameterValue(Value(*classText), nullptr)) {
        monitor()->logWithLevel(4, 16003, "Received invalid screen class", Value(*classText));
        return false;
    }
    auto instance = DAVValueFromObject(screenInstance->second);
    if (!(instance && instance->isInt64()) && !screenInstance->second.isNumber()) return false;

    auto screenName = screenParameters.find(kScreenNameParameter);
    if (screenName != screenParameters.end()) {
        auto nameText = screenText(screenName->second);
        if (!nameText) return false;
        if (!DAVDataTypeValidator::isValidScreenParameterValue(Value(*nameText), nullptr)) {
            monitor()->logWithLevel(4, 16004, "Received invalid screen name", Value(*nameText));
            return false;
        }
    }
    auto classValue = DAVValue::valueFromObject(screenClass->second);
    auto instanceValue = DAVValue::valueFromObject(screenInstance->second);
    if (!classValue || !instanceValue) return false;
    parameters_[kScreenClassParameter] = DAVValueObject(classValue);
    parameters_[kScreenInstanceParameter] = DAVValueObject(instanceValue);
    if (screenName != screenParameters.end()) {
        if (auto nameValue = DAVValue::valueFromObject(screenName->second)) {
            parameters_[kScreenNameParameter] = DAVValueObject(nameValue);
        }
    }
    return true;
}

NANOMessage DAVEvent::protoEvent() const {
    NANOMessage event = DAVNewMessageOfClass(kDAVPBEventClassName);
    // Without either message class there is no result at all, rather than an event stripped of its
    // parameters.
    if (!event || !DAVMessageClassNamed(kDAVPBEventParamClassName)) return nullptr;
    NANOSetString(event, kDAVPBEventName, Value(name_));
    if (previousTimestamp_ > kDAVEventNoPreviousTimestamp) {
        NANOSetInt64(event, kDAVPBEventPreviousTime, DAVMillisecondsFromSeconds(previousTimestamp_));
    }
    NANOSetInt64(event, kDAVPBEventTime, DAVMillisecondsFromSeconds(timestamp_));
    foundation::Array params;
    // The origin has no field of its own here: it travels as the ordinary parameter "_o", which
    // initWithEventProto takes out again.
    for (const auto& [key, object] : parameters_) {
        auto value = DAVValueFromObject(object);
        if (!value) {
            monitor()->logWithLevel(1, 16005, "Invalid event param value. Event name, param name",
                                    Value(DAVFormattedEventName(Value(name_))),
                                    Value(DAVFormattedParameterName(Value(key))));
            continue;
        }
        NANOMessage param = DAVNewMessageOfClass(kDAVPBEventParamClassName);
        NANOSetString(param, kDAVPBEventParamName, Value(key));
        if (value->isDouble()) {
            NANOSetDouble(param, kDAVPBEventParamDouble, value->doubleValue());
        } else if (value->isInt64()) {
            NANOSetInt64(param, kDAVPBEventParamInt64, value->int64Value());
        } else if (auto text = value->stringValue()) {
            NANOSetString(param, kDAVPBEventParamString, Value(*text));
        }
        params.push_back(NANOMessageValue(param));
    }
    NANOSetArray(event, kDAVPBEventParams, params);
    return event;
}

std::optional<Value> DAVEventParamProtoValue(const NANOMessage& param) {
    // The first field present decides, in the order string, int64, double. A string field that
    // can't be read falls through to the others.
    if (NANOHasField(param, kDAVPBEventParamString)) {
        if (auto text = NANOGetString(param, kDAVPBEventParamString))
            return DAVValueObject(DAVValue::initWithString(*text));
    }
    if (NANOHasField(param, kDAVPBEventParamInt64)) {
        return DAVValueObject(DAVValue::initWithInt64(NANOGetInt64(param, kDAVPBEventParamInt64)));
    }
    if (NANOHasField(param, kDAVPBEventParamDouble)) {
        return DAVValueObject(DAVValue::initWithDouble(NANOGetDouble(param, kDAVPBEventParamDouble)));
    }
    return std::nullopt;
}

std::shared_ptr<DAVEvent> DAVEvent::initWithEventProto(const NANOMessage& eventProto) {
    if (!eventProto) return nullptr;
    auto name = NANOGetString(eventProto, kDAVPBEventName);
    const Value nameValue = name ? Value(*name) : Value();
    // Message times are milliseconds: 1500 becomes 1.5 seconds.
    const double timestamp = double(NANOGetInt64(eventProto, kDAVPBEventTime)) / 1000.0;
    const double previousTimestamp = double(NANOGetInt64(eventProto, kDAVPBEventPreviousTime)) / 1000.0;
    std::optional<std::string> origin;
    Dictionary parameters;
    auto params = NANOGetArray(eventProto, kDAVPBEventParams, DAVMessageClassNamed(kDAVPBEventParamClassName));
    for (const auto& element : params.value_or(foundation::Array{})) {
        NANOMessage param = NANOMessageFromValue(element);
        auto paramName = NANOGetString(param, kDAVPBEventParamName);
        if (!paramName) {
            monitor()->logWithLevel(1, 15000, "Ignoring parameter. Parameter name is nil. Event name", nameValue);
            continue;
        }
        auto text =
            NANOHasField(param, kDAVPBEventParamString) ? NANOGetString(param, kDAVPBEventParamString) : std::nullopt;
        if (*paramName == kOriginParameter) {
            // An origin that isn't text gives up the whole event, whereas another parameter
            // without a known value is only logged and skipped.
            if (!text) {
                monitor()->logWithLevel(
                    1, 15001, "Cannot create an event from event proto. Origin parameter is not a string. Event name",
                    nameValue);
                return nullptr;
            }
            origin = *text;
        } else if (auto value = DAVEventParamProtoValue(param)) {
            parameters[*paramName] = std::move(*value);
        } else {
            monitor()->logWithLevel(4, 15002,
                                    "Unknown event parameter type from converting an event proto into DAVEvent "
                                    "instance. Event param name",
                                    Value(DAVFormattedParameterName(Value(*paramName))));
        }
    }
    // A message without "_o" passes a nil origin here, which initWithOrigin refuses. The event
    // isn't treated as public because stored names may begin with an underscore.
    return initWithOrigin(origin ? Value(*origin) : Value(), false, nameValue, timestamp, previousTimestamp,
                          parameters);
}
