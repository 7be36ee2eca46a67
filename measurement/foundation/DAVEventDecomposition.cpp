/*
 * Turns one event with array parameters into a list of flat events. DAVDecomposeEvent drives the
 * work: it gets the sorted keys, keeps plain values for the main event and has each array expanded
 * into child events. One error dictionary travels through these steps, and DAVValidatedMainEvent
 * finally merges it and the child counts into the main event. The main event is therefore built
 * last, although it stands first in the result.
 */
#include "measurement/foundation/DAVEventDecomposition.h"

#include <algorithm>

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/Locale.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

// This event only holds the first slot of the result while the children are appended. It never
// reaches the caller: it is replaced by the main event, or the whole list is given up.
constexpr const char kPlaceholderEventName[] = "dummy_event";
constexpr const char kPlaceholderOrigin[] = "auto";

void recordInvalidGroup(Dictionary& errors, DAVErrorEventCode code, const std::string& groupName) {
    DAVAddErrorParameters(errors, code, Value(groupName), kDAVDataTypeEventParameterMaxNameLength, Value());
}

// The array's children are dropped: 18010 and "_err" 4.
std::nullopt_t failChildren(const std::string& mainEventName, const std::string& groupName,
                            const foundation::Array& values, Dictionary& errors) {
    DAVMeasurementMonitor()->logWithLevel(
        1, 18010, "Couldn't create extra param event. Original event name, param key, param value",
        Value(DAVFormattedEventName(Value(mainEventName))), Value(DAVFormattedEventName(Value(groupName))),
        Value(values));
    // The empty result returned below becomes the calling function's own result, so children
    // already built for this array are discarded with it.
    recordInvalidGroup(errors, DAVErrorEventCodeInvalidParameterValue, groupName);
    return std::nullopt;
}

}  // namespace

bool DAVHasArrayParameters(const Dictionary& parameters) {
    return std::any_of(parameters.begin(), parameters.end(), [](const auto& entry) { return entry.second.isArray(); });
}

std::optional<std::vector<std::string>> DAVSortedParamKeysFromEvent(const Dictionary& parameters, bool isPublic,
                                                                    Dictionary& errorParameters) {
    // No parameters gives null, while parameters whose keys were all refused give an empty list.
    // DAVDecomposeEvent treats both as nothing to walk.
    if (parameters.empty()) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& entry : parameters) keys.push_back(entry.first);
    const foundation::Locale english("en_US");
    // The sort is stable, so keys that the locale compares as equal keep the order in which the
    // dictionary gave them.
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string& left, const std::string& right) {
        return english.compare(left, right) < 0;
    });
    std::vector<std::string> sorted;
    for (const auto& key : keys) {
        if (!DAVEvent::isValidParameterKey(Value(key), isPublic, errorParameters)) continue;
        const Value& value = parameters.at(key);
        if (!value.isNumber() && !value.isString() && !value.isArray()) {
            DAVMeasurementMonitor()->logWithLevel(
                1, 18005,
                "Invalid event parameter. Parameter must be a number, string or array. Param key, param value",
                Value(DAVFormattedEventName(Value(key))), value);
            // The key still goes into the list after this error. DAVDecomposeEvent then leaves it
            // out, as its value matches neither the plain nor the array branch.
            DAVAddErrorParameters(errorParameters, DAVErrorEventCodeInvalidParameterValue, Value(key),
                                  kDAVDataTypeEventParameterMaxNameLength, Value());
        }
        sorted.push_back(key);
    }
    return sorted;
}

std::optional<DAVEvents> DAVExtractChildEventsFromParamValue(const foundation::Array& values, const Value& origin,
                                                             bool isPublic, const std::string& mainEventName,
                                                             const std::string& groupName, int64_t eventID,
                                                             double timestamp, Dictionary& errorParameters) {
    if (mainEventName.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 18006, "Cannot create child events. Main event name cannot be nil");
        return std::nullopt;
    }
    if (values.empty()) return std::nullopt;
    // Exactly 1000 elements still pass; 1001 drop the whole array rather than being cut to the
    // limit.
    if (values.size() > kDAVMeasurementMaxExtraParamEventsCountPerParam) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 18008, "Event has too many extra param events. Dropping all of extra param events. Event name",
            Value(DAVFormattedEventName(Value(mainEventName))));
        recordInvalidGroup(errorParameters, DAVErrorEventCodeTooManyExtraParamEvents, groupName);
        return std::nullopt;
    }
    DAVEvents children;
    int64_t index = 0;
    for (const auto& element : values) {
        // The index advances only when a child is made, so the "_i" values have no gaps. For {a},
        // {}, {b}, 5, {c} the children are a with 0 and b with 1; the walk ends at 5 and c is
        // never looked at.
        const Dictionary* elementParameters = element.dictionary();
        if (!elementParameters) {
            DAVMeasurementMonitor()->logWithLevel(
                1, 18009, "Invalid extra param structure. Must be a dictionary. Parameters", element);
            recordInvalidGroup(errorParameters, DAVErrorEventCodeInvalidParameterValue, groupName);
            return children;
        }
        if (elementParameters->empty()) continue;
        auto normalized = DAVEvent::normalizedParametersForParameters(*elementParameters, isPublic);
        if (!normalized || normalized->empty()) return failChildren(mainEventName, groupName, values, errorParameters);
        Dictionary childParameters = std::move(*normalized);
        // The links are written after normalising, so they replace any entries the element has
        // under the same keys. The element's own keys were judged by the rules isPublic selects;
        // the child is created as an internal event, so the link keys are judged by the internal
        // rules.
        childParameters[kDAVExtraParamEventIDParameter] = Value(eventID);
        childParameters["_gn"] = Value(groupName);
        childParameters[kDAVExtraParamMainEventNameParameter] = Value(mainEventName);
        childParameters["_i"] = Value(index);
        auto child =
            DAVEvent::initWithOrigin(origin, false, Value(kDAVExtraParamEventName), timestamp, 0, childParameters);
        if (!child) {
            DAVMeasurementMonitor()->logWithLevel(2, 18011, "Cannot create a child event. Original name, group name",
                                                  Value(DAVFormattedEventName(Value(mainEventName))),
                                                  Value(DAVFormattedEventName(Value(groupName))));
            return failChildren(mainEventName, groupName, values, errorParameters);
        }
        children.push_back(std::move(child));
        ++index;
    }
    return children;
}

std::shared_ptr<DAVEvent> DAVValidatedMainEvent(const std::shared_ptr<DAVEvent>& mainEvent, int64_t eventID,
                                                const Dictionary& childCounts, const Dictionary& errorParameters) {
    if (!mainEvent) return nullptr;
    Dictionary parameters = mainEvent->parameters();
    if (!parameters.empty()) {
        // Arrays that gave 3 and 2 children make "_epc" 5. Unsigned addition wraps in a defined
        // way, and the signed test below leaves both keys out when the total is not positive.
        uint32_t total = 0;  // summed as a 32-bit integer
        for (const auto& entry : childCounts) total += uint32_t(entry.second.intValue());
        if (int32_t(total) >= 1) {
            parameters["_epc"] = Value(int32_t(total));
            parameters[kDAVExtraParamEventIDParameter] = Value(eventID);
        }
    }
    // Errors are merged last, so they win over entries of the same key, including an error the
    // main event recorded during its own normalisation.
    for (const auto& [key, value] : errorParameters) parameters[key] = value;
    return mainEvent->copyWithParameters(parameters);
}

std::optional<DAVEvents> DAVDecomposeEvent(int64_t eventID, const Value& name, const Value& origin,
                                           const Dictionary& parameters, bool isPublic, double timestamp) {
    Dictionary errors;
    auto keys = DAVSortedParamKeysFromEvent(parameters, isPublic, errors).value_or(std::vector<std::string>{});
    auto placeholder = DAVEvent::initWithOrigin(Value(kPlaceholderOrigin), false, Value(kPlaceholderEventName),
                                                timestamp, 0, Dictionary{});
    if (!placeholder) {
        DAVMeasurementMonitor()->logWithLevel(2, 18012, "Cannot create dummy main event!");
        return std::nullopt;
    }
    DAVEvents events{placeholder};
    const std::string mainEventName = name.stringOr();
    Dictionary mainParameters, childCounts;
    for (const auto& key : keys) {
        const Value& value = parameters.at(key);
        if (value.isNumber() || value.isString()) {
            mainParameters[key] = value;
        } else if (const foundation::Array* values = value.array()) {
            auto children = DAVExtractChildEventsFromParamValue(*values, origin, isPublic, mainEventName, key, eventID,
                                                                timestamp, errors);
            // An array without children leaves no trace under its key: the main event gets no
            // entry of 0 for it, only an error if one was recorded.
            if (!children || children->empty()) continue;
            const Value count(int64_t(children->size()));
            // "_ll" needs a second pass because the number of children is known only once the
            // array is walked: five elements of which two are empty dictionaries give 3. The
            // event's parameters are read-only from outside, so each child is copied with the
            // extended dictionary.
            for (const auto& child : *children) {
                Dictionary withLength = child->parameters();
                withLength["_ll"] = count;
                if (auto copied = child->copyWithParameters(withLength)) events.push_back(std::move(copied));
            }
            mainParameters[key] = count;
            childCounts[key] = count;
        }
    }
    // The caller's parameters are checked here under the rules isPublic selects. The counts and
    // errors are added afterwards through a copy, which is created as an internal event.
    auto mainEvent = DAVEvent::initWithOrigin(origin, isPublic, name, timestamp, 0, mainParameters);
    // A main event that could not be created passes through as null, so the single test below
    // covers both a failed creation and a failed copy. Either one discards the children too.
    auto validated = DAVValidatedMainEvent(mainEvent, eventID, childCounts, errors);
    if (!validated) {
        DAVMeasurementMonitor()->logWithLevel(1, 18013, "Main event is nil. Origin, name, params", origin,
                                              Value(DAVFormattedEventName(name)), Value(mainParameters));
        return std::nullopt;
    }
    events.front() = std::move(validated);
    return events;
}
