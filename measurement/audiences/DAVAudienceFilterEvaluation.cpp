/*
 * Answers whether an event, a user property or a single value meets an audience filter. A prepared
 * filter reads its message's fields once in its constructor, then runs ordered checks on each
 * evaluation, and a failed check ends in nullopt rather than false. Event filters test the count
 * first and then hand each parameter to a nested value filter, while property filters hand their
 * value straight to one. Values travel as non-owning views, so the dictionary, stored row or
 * DAVValue behind them must stay alive through the call. The free functions at the end build a
 * prepared filter for one call and drop it.
 */
#include "measurement/audiences/DAVAudienceFilterEvaluation.h"

#include <cmath>

#include "measurement/audiences/DAVAudienceNumberFilter.h"
#include "measurement/audiences/DAVAudienceStringFilter.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"

namespace {

using foundation::Value;

using StoredParameter = DAVStoredRawEvent::Parameter;

// A stored parameter as the event's dictionary holds it.
DAVValueRef storedParameterValue(const StoredParameter& parameter) {
    // There is no default case; the return after the switch answers for a kind outside these
    // three.
    switch (parameter.kind) {
        case StoredParameter::Kind::String: return DAVValue::initWithString(std::string(parameter.text));
        case StoredParameter::Kind::Int64: return DAVValue::initWithInt64(parameter.integer);
        case StoredParameter::Kind::Double: return DAVValue::initWithDouble(parameter.real);
    }
    return nullptr;
}

}  // namespace

// The source is recorded before the kind is known, so a value of an unsupported kind stays None
// yet its contents can still be reported. A string value that holds no string becomes kind String
// with no text, which evaluateNumber treats as not numeric.
DAVAudienceFilterValue DAVAudienceFilterValue::of(const DAVValue* value) {
    DAVAudienceFilterValue viewed;
    viewed.source = value;
    if (!value) return viewed;
    if (value->isString()) {
        viewed.kind = Kind::String;
        // The text points into the string held by the value; nothing is copied, so the view
        // dangles once the value is gone.
        if (const std::string* text = value->value().string()) viewed.text = *text;
    } else if (value->isDouble()) {
        viewed.kind = Kind::Double;
        viewed.real = value->doubleValue();
    } else if (value->isInt64()) {
        viewed.kind = Kind::Int64;
        viewed.integer = value->int64Value();
    }
    return viewed;
}

// The source wins when there is one. The switch serves views made from a stored row, which have no
// source and are rebuilt from their own fields.
Value DAVAudienceFilterValue::contents() const {
    if (source) return source->value();
    switch (kind) {
        case Kind::String: return text ? Value(std::string(*text)) : Value();
        case Kind::Int64: return Value(integer);
        case Kind::Double: return Value(real);
        case Kind::None: break;
    }
    return Value();
}

// Each constructor sets just one of the two pointers, so a null dictionary means the stored row is
// the one to search.
std::optional<DAVAudienceFilterValue> DAVAudienceEventParameters::find(const std::string& name) const {
    if (dictionary_) {
        auto found = dictionary_->find(name);
        if (found == dictionary_->end()) return std::nullopt;
        // The dictionary keeps the object alive while the view is used.
        return DAVAudienceFilterValue::of(DAVValueFromObject(found->second).get());
    }
    // Names are short and few: most differ in length or first letter.
    if (name.empty()) return std::nullopt;
    for (const auto& parameter : *stored_) {
        // The length test comes first: the wanted name is not empty here, so equal lengths make
        // front() valid on both. Looking for "value", "_o" drops out on length, "count" on its
        // first letter, and "valor" only on the full comparison.
        if (parameter.name.size() != name.size() || parameter.name.front() != name.front() || parameter.name != name) {
            continue;
        }
        DAVAudienceFilterValue value;
        switch (parameter.kind) {
            case StoredParameter::Kind::String:
                value.kind = DAVAudienceFilterValue::Kind::String;
                // Still a view into the row's parameter, with the source left null.
                value.text = parameter.text;
                break;
            case StoredParameter::Kind::Int64:
                value.kind = DAVAudienceFilterValue::Kind::Int64;
                value.integer = parameter.integer;
                break;
            case StoredParameter::Kind::Double:
                value.kind = DAVAudienceFilterValue::Kind::Double;
                value.real = parameter.real;
                break;
        }
        return value;
    }
    return std::nullopt;
}

// For a stored row this builds a whole dictionary with a new object per parameter, so
// evaluateParameter asks for it only in the branches that report.
Value DAVAudienceEventParameters::contents() const {
    if (dictionary_) return Value(*dictionary_);
    foundation::Dictionary parameters;
    for (const auto& parameter : *stored_) {
        parameters.emplace(std::string(parameter.name), DAVValueObject(storedParameterValue(parameter)));
    }
    return Value(std::move(parameters));
}

// The parameter has been moved from, so the body must read the member. A null filter leaves every
// part empty, and evaluating a value then ends in report 7000.
DAVAudiencePreparedFilter::DAVAudiencePreparedFilter(std::shared_ptr<DAVPBFilter> filter,
                                                     std::shared_ptr<DAVAudienceRegularExpressions> expressions)
    : filter_(std::move(filter)) {
    if (!filter_) return;
    if (auto number = NANOGetMessage<DAVPBNumberFilter>(filter_, DAVPBFilter::number_filter)) {
        numberFilter_.emplace(std::move(number));
    }
    // Prepared even beside a number filter, although evaluateWithValue then uses only the number
    // one. The expressions can be moved because this is their last use.
    if (auto string = NANOGetMessage<DAVPBStringFilter>(filter_, DAVPBFilter::string_filter)) {
        stringFilter_.emplace(std::move(string), std::move(expressions));
    }
    hasStringFilter_ = NANOHasField(filter_, DAVPBFilter::string_filter);
    complement_ = NANOGetBool(filter_, DAVPBFilter::complement);
    // An absent name stays nullopt, which evaluateParameter tells apart from a name that the event
    // merely lacks.
    if (NANOHasField(filter_, DAVPBFilter::param_name))
        parameterName_ = NANOGetString(filter_, DAVPBFilter::param_name);
}

// Chooses the decimal, double or integer path by the value's kind. It dereferences the number
// filter unchecked, so it may be called only once that filter is known to exist, as
// evaluateWithValue does.
std::optional<bool> DAVAudiencePreparedFilter::evaluateNumber(const DAVAudienceFilterValue& value) {
    using Kind = DAVAudienceFilterValue::Kind;
    switch (value.kind) {
        case Kind::String: {
            // Checked before parsing so that ordinary text such as "abc" gets report 7001. The
            // parse can still fail for a well-formed number, and that is none too.
            if (!value.text || !DAVIsValidNumericString(*value.text)) {
                DAVMeasurementMonitor()->logWithLevel(
                    1, 7001,
                    "String value is not a numeric value. Audience filter will not be evaluated. Value, filter",
                    value.contents(), NANOMessageValue(filter_));
                return std::nullopt;
            }
            auto number = DAVParseNumericValueFromString(*value.text);
            if (!number) return std::nullopt;
            return numberFilter_->evaluateWithDecimalNumber(*number);
        }
        case Kind::Double:
            // NaN compares false with every number, and a complement would turn that false into
            // true. Answering none keeps such a value from satisfying a filter either way.
            if (!std::isfinite(value.real)) {
                DAVMeasurementMonitor()->logWithLevel(
                    1, 7002, "Value is not within double range. Audience filter will not be evaluated",
                    value.contents(), NANOMessageValue(filter_));
                return std::nullopt;
            }
            return numberFilter_->evaluateWithDouble(value.real);
        case Kind::Int64: return numberFilter_->evaluateWithInt64(value.integer);
        case Kind::None: break;
    }
    return std::nullopt;
}

std::optional<bool> DAVAudiencePreparedFilter::evaluateWithValue(const DAVValueRef& value) {
    return evaluateWithValue(DAVAudienceFilterValue::of(value.get()));
}

// Number filter first, then string filter, then the complement, which is applied in this one place
// for parameters and properties alike.
std::optional<bool> DAVAudiencePreparedFilter::evaluateWithValue(const DAVAudienceFilterValue& value) {
    std::optional<bool> answer;
    if (numberFilter_) {
        answer = evaluateNumber(value);
    } else if (stringFilter_) {
        if (value.kind == DAVAudienceFilterValue::Kind::String) {
            answer = stringFilter_->evaluateWithString(value.text);
        } else {
            DAVMeasurementMonitor()->logWithLevel(1, 7003,
                                                  "Value is not a string. Audience filter will not be evaluated",
                                                  value.contents(), NANOMessageValue(filter_));
        }
    } else {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7000, "Filter has neither a number nor string filter. Audience filter will not be evaluated",
            value.contents(), NANOMessageValue(filter_));
    }
    // The first test asks whether there is an answer, not whether it is true. With a complement,
    // false becomes true and true becomes false, while nullopt passes through unchanged.
    if (answer && complement_) answer = !*answer;
    return answer;
}

std::optional<bool> DAVAudiencePreparedFilter::evaluateParameter(const std::string& eventName,
                                                                 const DAVAudienceEventParameters& parameters) {
    if (!parameterName_) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7008, "Event filter does not have parameter name. Audience filter will not be evaluated",
            Value(eventName), NANOMessageValue(filter_));
        return std::nullopt;
    }
    auto value = parameters.find(*parameterName_);
    // A missing parameter is none before any complement is applied, so a filter of the form "is
    // not X" does not hold for an event without the parameter.
    if (!value) {
        DAVMeasurementMonitor()->logWithLevel(
            7, 7009, "Event does not have parameter required by filter. Audience filter will not be evaluated",
            Value(eventName), parameters.contents(), NANOMessageValue(filter_));
        return std::nullopt;
    }
    // The test is on the presence of the string field. With only a number filter, the parameter
    // "12" stops here; with both filters it passes, and evaluateWithValue then takes it as the
    // number 12.
    if (value->kind == DAVAudienceFilterValue::Kind::String && !hasStringFilter_) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7010,
            "Event param is a string and the filter does not have a string filter. Audience "
            "filter will not be evaluated. Event name, event params, filter",
            Value(eventName), parameters.contents(), NANOMessageValue(filter_));
        return std::nullopt;
    }
    return evaluateWithValue(*value);
}

// The expressions are copied into each parameter filter rather than moved, because every element
// of the loop needs them.
DAVAudiencePreparedEventFilter::DAVAudiencePreparedEventFilter(
    std::shared_ptr<DAVPBEventFilter> filter, const std::shared_ptr<DAVAudienceRegularExpressions>& expressions)
    : filter_(std::move(filter)) {
    if (!filter_) return;
    if (NANOHasField(filter_, DAVPBEventFilter::event_name)) {
        eventName_ = NANOGetString(filter_, DAVPBEventFilter::event_name);
    }
    // Decided by the field's presence, since a filter with no count filter and no parameter
    // filters answers true in evaluate.
    if (NANOHasField(filter_, DAVPBEventFilter::event_count_filter)) {
        countFilter_.emplace(NANOGetMessage<DAVPBNumberFilter>(filter_, DAVPBEventFilter::event_count_filter));
    }
    sessionScoped_ = NANOGetBool(filter_, DAVPBEventFilter::is_session_scoped);
    // value_or returns the array by value, so it lives until the loop ends; an absent field gives
    // no iterations.
    for (const auto& element :
         NANOGetArray(filter_, DAVPBEventFilter::filters, &DAVPBFilter::messageClass()).value_or(foundation::Array())) {
        // The cast is unchecked and relies on the array having been read with DAVPBFilter's
        // message class.
        parameterFilters_.emplace_back(std::static_pointer_cast<DAVPBFilter>(NANOMessageFromValue(element)),
                                       expressions);
    }
}

// Joins the count condition and the parameter conditions with a short-circuiting "and", cheapest
// first: the name checks, then the count, then each parameter in stored order.
std::optional<bool> DAVAudiencePreparedEventFilter::evaluate(const std::string& eventName,
                                                             const DAVAudienceEventParameters& parameters,
                                                             const DAVEventAggregates* aggregates) {
    if (!filter_) {
        DAVMeasurementMonitor()->logWithLevel(1, 7004, "Event filter is nil. Audience filter will not be evaluated",
                                              Value(eventName));
        return std::nullopt;
    }
    if (eventName.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 7005, "Event name is nil. Audience filter will not be evaluated");
        return std::nullopt;
    }
    // An absent filter name is an empty optional, which differs from every string, so it lands
    // here as well.
    if (eventName_ != eventName) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7006, "Event filter name does not match event name. Audience filter will not be evaluated",
            Value(eventName));
        return std::nullopt;
    }
    // Returned before the aggregates are looked at, so a filter without conditions holds even when
    // they are null.
    if (!countFilter_ && parameterFilters_.empty()) return true;

    if (countFilter_) {
        if (!aggregates || aggregates->name() != eventName) {
            DAVMeasurementMonitor()->logWithLevel(
                1, 7007, "Event aggregates name does not match event name. Audience filter will not be evaluated",
                aggregates ? Value(aggregates->name()) : Value(), Value(eventName), NANOMessageValue(filter_));
            return std::nullopt;
        }
        // The session flag is tested first, so the remote setting is read only for session-scoped
        // filters.
        const bool sessionCount =
            sessionScoped_ && DAVMeasurement::remoteConfig()->isSessionScopedEventAggregatesEnabled();
        const int32_t count = sessionCount ? aggregates->currentSessionCount() : aggregates->lifetimeCount();
        auto counted = countFilter_->evaluateWithInt64(count);
        // Comparing the optional with true catches both false and nullopt, and each is returned as
        // it is.
        if (counted != true) return counted;
    }
    // Order matters to the caller: a false parameter followed by a missing one answers false,
    // while the reverse order answers none and leaves the stored result alone.
    for (auto& parameterFilter : parameterFilters_) {
        auto answer = parameterFilter.evaluateParameter(eventName, parameters);
        if (answer != true) return answer;
    }
    return true;
}

DAVAudiencePreparedPropertyFilter::DAVAudiencePreparedPropertyFilter(
    std::shared_ptr<DAVPBPropertyFilter> filter, const std::shared_ptr<DAVAudienceRegularExpressions>& expressions)
    : filter_(std::move(filter)) {
    if (!filter_) return;
    if (NANOHasField(filter_, DAVPBPropertyFilter::property_name)) {
        propertyName_ = NANOGetString(filter_, DAVPBPropertyFilter::property_name);
    }
    // A null message leaves the value filter empty, which evaluate reports as 7014.
    if (auto valueFilter = NANOGetMessage<DAVPBFilter>(filter_, DAVPBPropertyFilter::filter)) {
        valueFilter_.emplace(std::move(valueFilter), expressions);
    }
}

std::optional<bool> DAVAudiencePreparedPropertyFilter::evaluate(const std::shared_ptr<DAVUserAttribute>& property) {
    // Taken before the checks and guarded against a null property, because the report for a
    // missing filter already shows it.
    const Value propertyName = property ? Value(property->name()) : Value();
    if (!filter_) {
        DAVMeasurementMonitor()->logWithLevel(1, 7011, "Property filter is nil. Audience filter will not be evaluated",
                                              propertyName);
        return std::nullopt;
    }
    if (!property) {
        DAVMeasurementMonitor()->logWithLevel(1, 7012, "User property is nil. Audience filter will not be evaluated",
                                              NANOMessageValue(filter_));
        return std::nullopt;
    }
    if (propertyName_ != property->name()) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7013, "User property name does not match property filter name. Audience filter will not be evaluated",
            propertyName, NANOMessageValue(filter_));
        return std::nullopt;
    }
    if (!valueFilter_) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7014, "Property filter does not have filter. Audience filter will not be evaluated", propertyName,
            NANOMessageValue(filter_));
        return std::nullopt;
    }
    const auto& value = property->value();
    // Stops unsupported values under one report. Further on, a number filter would answer none
    // silently and a string filter would report 7003 instead.
    if (!value || !(value->isString() || value->isInt64() || value->isDouble())) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 7015, "Unknown user property type. Audience filter will not be evaluated. Property Name", propertyName);
        return std::nullopt;
    }
    // Goes directly to the value filter, without the string check of evaluateParameter, so a
    // property value "12" can meet a number filter.
    return valueFilter_->evaluateWithValue(value);
}

// The dictionary converts implicitly to a parameter view that lasts for this one expression.
// Nothing prepared is kept, so repeated evaluation of one filter is cheaper through a held
// prepared filter.
std::optional<bool> DAVAudienceEvaluateEventFilter(const std::shared_ptr<DAVPBEventFilter>& filter,
                                                   const std::string& eventName,
                                                   const foundation::Dictionary& parameters,
                                                   const std::shared_ptr<DAVEventAggregates>& aggregates) {
    return DAVAudiencePreparedEventFilter(filter).evaluate(eventName, parameters, aggregates.get());
}

std::optional<bool> DAVAudienceEvaluatePropertyFilter(const std::shared_ptr<DAVPBPropertyFilter>& filter,
                                                      const std::shared_ptr<DAVUserAttribute>& property) {
    return DAVAudiencePreparedPropertyFilter(filter).evaluate(property);
}

// Tests the value alone: any parameter name in the filter is ignored, so reports 7008 to 7010
// cannot arise here.
std::optional<bool> DAVAudienceEvaluateFilterWithValue(const std::shared_ptr<DAVPBFilter>& filter,
                                                       const DAVValueRef& value) {
    return DAVAudiencePreparedFilter(filter).evaluateWithValue(value);
}
