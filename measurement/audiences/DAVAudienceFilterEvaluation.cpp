#include "measurement/audiences/DAVAudienceFilterEvaluation.h"

#include <cmath>

#include "measurement/audiences/DAVAudienceNumberFilter.h"
#include "measurement/audiences/DAVAudienceStringFilter.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"

namespace {

using foundation::Value;

// The value's contents as a report's context.
Value valueContext(const DAVValueRef& value) { return value ? value->value() : Value(); }

std::optional<bool> evaluateNumberFilter(const std::shared_ptr<DAVPBNumberFilter>& numberFilter,
                                         const DAVValueRef& value, const std::shared_ptr<DAVPBFilter>& filter) {
    if (!value) return std::nullopt;
    if (value->isString()) {
        auto text = value->stringValue();
        if (!text || !DAVIsValidNumericString(*text)) {
            DAVMeasurementMonitor()->logWithLevel(
                1, 7001, "String value is not a numeric value. Audience filter will not be evaluated. Value, filter",
                valueContext(value), NANOMessageValue(filter));
            return std::nullopt;
        }
        auto number = DAVParseNumericValueFromString(*text);
        if (!number) return std::nullopt;
        return DAVAudienceEvaluateNumberFilterWithDecimalNumber(numberFilter, *number);
    }
    if (value->isDouble()) {
        if (!std::isfinite(value->doubleValue())) {
            DAVMeasurementMonitor()->logWithLevel(
                1, 7002, "Value is not within double range. Audience filter will not be evaluated", valueContext(value),
                NANOMessageValue(filter));
            return std::nullopt;
        }
        return DAVAudienceEvaluateNumberFilterWithDouble(numberFilter, value->doubleValue());
    }
    if (value->isInt64()) return DAVAudienceEvaluateNumberFilterWithInt64(numberFilter, value->int64Value());
    return std::nullopt;
}

std::optional<bool> evaluateCountFilter(const std::shared_ptr<DAVPBEventFilter>& filter, const std::string& eventName,
                                        const std::shared_ptr<DAVEventAggregates>& aggregates) {
    if (!aggregates || aggregates->name() != eventName) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7007, "Event aggregates name does not match event name. Audience filter will not be evaluated",
            aggregates ? Value(aggregates->name()) : Value(), Value(eventName), NANOMessageValue(filter));
        return std::nullopt;
    }
    const bool sessionCount = NANOGetBool(filter, DAVPBEventFilter::is_session_scoped) &&
                              DAVMeasurement::remoteConfig()->isSessionScopedEventAggregatesEnabled();
    const int32_t count = sessionCount ? aggregates->currentSessionCount() : aggregates->lifetimeCount();
    return DAVAudienceEvaluateNumberFilterWithInt64(
        NANOGetMessage<DAVPBNumberFilter>(filter, DAVPBEventFilter::event_count_filter), count);
}

std::optional<bool> evaluateParameterFilter(const std::shared_ptr<DAVPBFilter>& parameterFilter,
                                            const std::string& eventName, const foundation::Dictionary& parameters) {
    auto monitor = DAVMeasurementMonitor();
    auto name = NANOHasField(parameterFilter, DAVPBFilter::param_name)
                    ? NANOGetString(parameterFilter, DAVPBFilter::param_name)
                    : std::nullopt;
    if (!name) {
        monitor->logWithLevel(1, 7008,
                              "Event filter does not have parameter name. Audience filter will not be evaluated",
                              Value(eventName), NANOMessageValue(parameterFilter));
        return std::nullopt;
    }
    auto parameter = parameters.find(*name);
    if (parameter == parameters.end()) {
        monitor->logWithLevel(7, 7009,
                              "Event does not have parameter required by filter. Audience filter will not be evaluated",
                              Value(eventName), Value(parameters), NANOMessageValue(parameterFilter));
        return std::nullopt;
    }
    auto value = DAVValueFromObject(parameter->second);
    if (value && value->isString() && !NANOHasField(parameterFilter, DAVPBFilter::string_filter)) {
        monitor->logWithLevel(1, 7010,
                              "Event param is a string and the filter does not have a string filter. Audience "
                              "filter will not be evaluated. Event name, event params, filter",
                              Value(eventName), Value(parameters), NANOMessageValue(parameterFilter));
        return std::nullopt;
    }
    return DAVAudienceEvaluateFilterWithValue(parameterFilter, value);
}

}  // namespace

std::optional<bool> DAVAudienceEvaluateEventFilter(const std::shared_ptr<DAVPBEventFilter>& filter,
                                                   const std::string& eventName,
                                                   const foundation::Dictionary& parameters,
                                                   const std::shared_ptr<DAVEventAggregates>& aggregates) {
    auto monitor = DAVMeasurementMonitor();
    if (!filter) {
        monitor->logWithLevel(1, 7004, "Event filter is nil. Audience filter will not be evaluated", Value(eventName));
        return std::nullopt;
    }
    if (eventName.empty()) {
        monitor->logWithLevel(1, 7005, "Event name is nil. Audience filter will not be evaluated");
        return std::nullopt;
    }
    auto filterEventName = NANOHasField(filter, DAVPBEventFilter::event_name)
                               ? NANOGetString(filter, DAVPBEventFilter::event_name)
                               : std::nullopt;
    if (filterEventName != eventName) {
        monitor->logWithLevel(1, 7006,
                              "Event filter name does not match event name. Audience filter will not be evaluated",
                              Value(eventName));
        return std::nullopt;
    }
    const bool hasCountFilter = NANOHasField(filter, DAVPBEventFilter::event_count_filter);
    const auto parameterFilters =
        NANOGetArray(filter, DAVPBEventFilter::filters, &DAVPBFilter::messageClass()).value_or(foundation::Array());
    if (!hasCountFilter && parameterFilters.empty()) return true;

    if (hasCountFilter) {
        auto counted = evaluateCountFilter(filter, eventName, aggregates);
        if (counted != true) return counted;
    }
    for (const auto& element : parameterFilters) {
        auto parameterFilter = std::static_pointer_cast<DAVPBFilter>(NANOMessageFromValue(element));
        auto answer = evaluateParameterFilter(parameterFilter, eventName, parameters);
        if (answer != true) return answer;
    }
    return true;
}

std::optional<bool> DAVAudienceEvaluatePropertyFilter(const std::shared_ptr<DAVPBPropertyFilter>& filter,
                                                      const std::shared_ptr<DAVUserAttribute>& property) {
    auto monitor = DAVMeasurementMonitor();
    const Value propertyName = property ? Value(property->name()) : Value();
    if (!filter) {
        monitor->logWithLevel(1, 7011, "Property filter is nil. Audience filter will not be evaluated", propertyName);
        return std::nullopt;
    }
    if (!property) {
        monitor->logWithLevel(1, 7012, "User property is nil. Audience filter will not be evaluated",
                              NANOMessageValue(filter));
        return std::nullopt;
    }
    auto filterPropertyName = NANOHasField(filter, DAVPBPropertyFilter::property_name)
                                  ? NANOGetString(filter, DAVPBPropertyFilter::property_name)
                                  : std::nullopt;
    if (filterPropertyName != property->name()) {
        monitor->logWithLevel(
            1, 7013, "User property name does not match property filter name. Audience filter will not be evaluated",
            propertyName, NANOMessageValue(filter));
        return std::nullopt;
    }
    auto valueFilter = NANOGetMessage<DAVPBFilter>(filter, DAVPBPropertyFilter::filter);
    if (!valueFilter) {
        monitor->logWithLevel(1, 7014, "Property filter does not have filter. Audience filter will not be evaluated",
                              propertyName, NANOMessageValue(filter));
        return std::nullopt;
    }
    const auto& value = property->value();
    if (!value || !(value->isString() || value->isInt64() || value->isDouble())) {
        monitor->logWithLevel(
            1, 7015, "Unknown user property type. Audience filter will not be evaluated. Property Name", propertyName);
        return std::nullopt;
    }
    return DAVAudienceEvaluateFilterWithValue(valueFilter, value);
}

std::optional<bool> DAVAudienceEvaluateFilterWithValue(const std::shared_ptr<DAVPBFilter>& filter,
                                                       const DAVValueRef& value) {
    auto numberFilter = filter ? NANOGetMessage<DAVPBNumberFilter>(filter, DAVPBFilter::number_filter) : nullptr;
    auto stringFilter = filter ? NANOGetMessage<DAVPBStringFilter>(filter, DAVPBFilter::string_filter) : nullptr;
    std::optional<bool> answer;
    if (numberFilter) {
        answer = evaluateNumberFilter(numberFilter, value, filter);
    } else if (stringFilter) {
        if (value && value->isString()) {
            answer = DAVAudienceEvaluateStringFilterWithString(stringFilter, value->stringValue());
        } else {
            DAVMeasurementMonitor()->logWithLevel(1, 7003,
                                                  "Value is not a string. Audience filter will not be evaluated",
                                                  valueContext(value), NANOMessageValue(filter));
        }
    } else {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7000, "Filter has neither a number nor string filter. Audience filter will not be evaluated",
            valueContext(value), NANOMessageValue(filter));
    }
    if (answer && NANOGetBool(filter, DAVPBFilter::complement)) answer = !*answer;
    return answer;
}
