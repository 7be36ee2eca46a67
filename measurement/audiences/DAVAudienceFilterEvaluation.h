#pragma once
// Whether one event, one user property or one value satisfies one audience filter that
// the service defined: the predicates the audience evaluation calls for every stored
// filter that names the event or property at hand.
//
// Answers are three-way: true, false, or nullopt ("none": the filter cannot be evaluated
// for this input, and the caller leaves its stored result exactly as it was). Only a
// complement inverts an answer, and never none. Every failure is one monitor report and
// none; nothing raises. Reports are at level 1 except 7009 (level 7, debug).
//
// DAVAudienceEvaluateEventFilter (filter, event name, parameters name → DAVValue object,
// the event's aggregates), in this order: no filter 7004; an empty event name 7005;
// event_name absent or not the event's (exactly) 7006; a filter with neither a count
// filter nor a parameter filter holds for every occurrence: true. A count filter needs
// aggregates of the event's name (7007) and tests, on the integer path, the current
// session's count when the filter is session-scoped and the remote setting
// isSessionScopedEventAggregatesEnabled is on (read from DAVMeasurement::remoteConfig()
// at each such evaluation), else the lifetime count. Then each parameter filter in order:
// no param_name 7008; no such parameter 7009; a string parameter under a filter without a
// string filter 7010; else the filter with the parameter's value. The first answer that is
// not true ends the evaluation and is the answer; all held: true.
//
// DAVAudienceEvaluatePropertyFilter: no filter 7011; no property 7012; property_name
// absent or not the property's 7013; no filter inside 7014; a value that is neither
// string, 64-bit integer nor double 7015; else the filter with the property's value (a
// numeric string may meet a number filter here, unlike an event parameter).
//
// DAVAudienceEvaluateFilterWithValue: neither a number nor a string filter 7000. A number
// filter wins over a string filter: a string value that is a valid numeric string takes
// the exact decimal path (a parse that would lose precision: none, the parser reports),
// another string 7001; a double that is NaN or infinite 7002, else the double path; an
// integer the integer path; any other value (or none) gives none without a report. With
// only a string filter, a string value is matched, anything else 7003. Last, a true or
// false answer is inverted when complement is true.
//
// The prepared filters (DAVAudiencePreparedFilter for a Filter, ...EventFilter,
// ...PropertyFilter) read a filter's fields once and answer each evaluation as the
// functions do, which evaluate through a fresh one; their number and string conditions
// keep what came out sound (DAVAudienceNumberFilter.h, DAVAudienceStringFilter.h), so an
// evaluator that meets one filter many times decodes and checks it once. They read an
// event's parameters through DAVAudienceEventParameters, from its dictionary or straight
// from its stored row, with the same answers and reports either way, and share the
// DAVAudienceRegularExpressions they are given with the other filters of an evaluation.
// Not thread-safe: one evaluation pass uses one.
//
// Free functions without state, safe from any thread; the audience evaluation calls them
// on the measurement worker queue.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/audiences/DAVAudienceNumberFilter.h"
#include "measurement/audiences/DAVAudienceStringFilter.h"
#include "measurement/database/DAVStoredRawEvent.h"
#include "measurement/foundation/DAVEventAggregates.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBPropertyFilter.h"
#include "platform/foundation/Value.h"

// One value as a filter reads it, viewed, not owned: a string (its text, none when a
// string-typed DAVValue holds no string), an int64, a double, or none (no value, or one of
// another kind: the filters answer both alike). `source`, when the value came from a
// DAVValue, is that value, whose contents the reports show.
struct DAVAudienceFilterValue {
    enum class Kind { None, String, Int64, Double };
    Kind kind = Kind::None;
    std::optional<std::string_view> text;
    int64_t integer = 0;
    double real = 0;
    const DAVValue* source = nullptr;

    // Views the value, which must outlive the view.
    static DAVAudienceFilterValue of(const DAVValue* value);
    // What DAVValue::value() holds, for reports.
    foundation::Value contents() const;
};

// An event's parameters as its filters read them: the event's dictionary (parameter name →
// DAVValue object), or the parameters of a stored row read in place (DAVStoredRawEvent, in
// ascending name order, "_o" among them), which hold the same names and values. Views:
// what it is made from must outlive it.
class DAVAudienceEventParameters {
public:
    DAVAudienceEventParameters(const foundation::Dictionary& parameters) : dictionary_(&parameters) {}
    explicit DAVAudienceEventParameters(const std::vector<DAVStoredRawEvent::Parameter>& parameters)
        : stored_(&parameters) {}

    // The named parameter's value; nullopt when the event has no such parameter.
    std::optional<DAVAudienceFilterValue> find(const std::string& name) const;
    // The parameters as the event's dictionary holds them, for reports.
    foundation::Value contents() const;

private:
    const foundation::Dictionary* dictionary_ = nullptr;
    const std::vector<DAVStoredRawEvent::Parameter>* stored_ = nullptr;
};

class DAVAudiencePreparedFilter {
public:
    explicit DAVAudiencePreparedFilter(std::shared_ptr<DAVPBFilter> filter,
                                       std::shared_ptr<DAVAudienceRegularExpressions> expressions = nullptr);

    std::optional<bool> evaluateWithValue(const DAVValueRef& value);
    std::optional<bool> evaluateWithValue(const DAVAudienceFilterValue& value);
    // As a parameter filter of an event filter: the event's parameter it names.
    std::optional<bool> evaluateParameter(const std::string& eventName, const DAVAudienceEventParameters& parameters);

private:
    std::optional<bool> evaluateNumber(const DAVAudienceFilterValue& value);

    const std::shared_ptr<DAVPBFilter> filter_;
    std::optional<DAVAudiencePreparedNumberFilter> numberFilter_;
    std::optional<DAVAudiencePreparedStringFilter> stringFilter_;
    bool hasStringFilter_ = false;
    bool complement_ = false;
    std::optional<std::string> parameterName_;
};

class DAVAudiencePreparedEventFilter {
public:
    explicit DAVAudiencePreparedEventFilter(
        std::shared_ptr<DAVPBEventFilter> filter,
        const std::shared_ptr<DAVAudienceRegularExpressions>& expressions = nullptr);

    // `aggregates` may be null.
    std::optional<bool> evaluate(const std::string& eventName, const DAVAudienceEventParameters& parameters,
                                 const DAVEventAggregates* aggregates);

private:
    const std::shared_ptr<DAVPBEventFilter> filter_;
    std::optional<std::string> eventName_;
    std::optional<DAVAudiencePreparedNumberFilter> countFilter_;
    bool sessionScoped_ = false;
    std::vector<DAVAudiencePreparedFilter> parameterFilters_;
};

class DAVAudiencePreparedPropertyFilter {
public:
    explicit DAVAudiencePreparedPropertyFilter(
        std::shared_ptr<DAVPBPropertyFilter> filter,
        const std::shared_ptr<DAVAudienceRegularExpressions>& expressions = nullptr);

    std::optional<bool> evaluate(const std::shared_ptr<DAVUserAttribute>& property);

private:
    const std::shared_ptr<DAVPBPropertyFilter> filter_;
    std::optional<std::string> propertyName_;
    std::optional<DAVAudiencePreparedFilter> valueFilter_;
};

std::optional<bool> DAVAudienceEvaluateEventFilter(const std::shared_ptr<DAVPBEventFilter>& filter,
                                                   const std::string& eventName,
                                                   const foundation::Dictionary& parameters,
                                                   const std::shared_ptr<DAVEventAggregates>& aggregates);
std::optional<bool> DAVAudienceEvaluatePropertyFilter(const std::shared_ptr<DAVPBPropertyFilter>& filter,
                                                      const std::shared_ptr<DAVUserAttribute>& property);
std::optional<bool> DAVAudienceEvaluateFilterWithValue(const std::shared_ptr<DAVPBFilter>& filter,
                                                       const DAVValueRef& value);
