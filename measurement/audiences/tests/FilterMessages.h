/*
 * Small builders that fit into one another: number and string conditions go into a value filter,
 * value filters into event or property filters, and those into an audience. None of them checks
 * its arguments, so a test can build a message with a missing type, an unknown type number or a
 * malformed bound and see how the evaluation reacts. The parts structs have a default for each
 * member, so a caller names just the fields it cares about.
 */
#pragma once
// Audience filter messages for tests, built field by field; an argument left empty leaves
// its field absent.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/wire/DAVPBAudience.h"
#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/DAVPBPropertyFilter.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOAccessors.h"

namespace vedtest::measurement {

using Text = std::optional<std::string>;

// Unscoped with a fixed underlying type, so a constant converts to the builders' optional int32_t,
// and a test can pass a plain number such as 5 or -1 in the same place.
enum Comparison : int32_t {
    kLessThan = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_LESS_THAN,
    kGreaterThan = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_GREATER_THAN,
    kEqual = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_EQUAL,
    kBetween = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_BETWEEN,
};

enum Match : int32_t {
    kRegex = zodazevazirodo_StringFilter_MatchType_MATCH_REGEX,
    kPrefix = zodazevazirodo_StringFilter_MatchType_MATCH_PREFIX,
    kSuffix = zodazevazirodo_StringFilter_MatchType_MATCH_SUFFIX,
    kContains = zodazevazirodo_StringFilter_MatchType_MATCH_CONTAINS,
    kEquals = zodazevazirodo_StringFilter_MatchType_MATCH_EQUALS,
    kOneOf = zodazevazirodo_StringFilter_MatchType_MATCH_ONE_OF,
};

// Absent and empty are different: an empty string is written as a present field.
// stringFilter(kEquals, "") therefore has an expression, while stringFilter(kContains, {}) has
// none and is refused as invalid.
inline void setText(const NANOMessage& message, int32_t field, const Text& text) {
    if (text) NANOSetString(message, field, foundation::Value(*text));
}

// The values are text, as in the message, so a test can pass "1e3" or "abc". All four fields are
// independent of one another: numberFilter(kBetween, "1", "x") writes a comparison value that a
// range does not need, a bad minimum and no maximum.
inline std::shared_ptr<DAVPBNumberFilter> numberFilter(std::optional<int32_t> type, Text value, Text minimum = {},
                                                       Text maximum = {}) {
    auto filter = DAVPBNumberFilter::initWithMessageInfo(nullptr);
    if (type) NANOSetInt32(filter, DAVPBNumberFilter::comparison_type, *type);
    setText(filter, DAVPBNumberFilter::comparison_value, value);
    setText(filter, DAVPBNumberFilter::min_comparison_value, minimum);
    setText(filter, DAVPBNumberFilter::max_comparison_value, maximum);
    return filter;
}

// Leaves comparison_value absent and gives just the two bounds.
inline std::shared_ptr<DAVPBNumberFilter> between(const std::string& minimum, const std::string& maximum) {
    return numberFilter(kBetween, {}, minimum, maximum);
}

// caseSensitive has three states. Absent and an explicit false are different messages, and the
// string filter tests check that both ignore case.
inline std::shared_ptr<DAVPBStringFilter> stringFilter(std::optional<int32_t> type, Text expression,
                                                       std::optional<bool> caseSensitive = {},
                                                       const std::vector<std::string>& list = {}) {
    auto filter = DAVPBStringFilter::initWithMessageInfo(nullptr);
    if (type) NANOSetInt32(filter, DAVPBStringFilter::match_type, *type);
    setText(filter, DAVPBStringFilter::expression, expression);
    if (caseSensitive) NANOSetBool(filter, DAVPBStringFilter::case_sensitive, *caseSensitive);
    // An empty list is the same as none, so stringFilter(kOneOf, "a") yields a one-of filter
    // without its list.
    if (!list.empty()) {
        NANOSetArray(filter, DAVPBStringFilter::expression_list, foundation::Array(list.begin(), list.end()));
    }
    return filter;
}

// Both conditions may be given at once, or neither; the evaluation decides what that means.
// paramName matters for event filters, where it selects the event parameter to test.
struct FilterParts {
    std::shared_ptr<DAVPBStringFilter> string = {};
    std::shared_ptr<DAVPBNumberFilter> number = {};
    std::optional<bool> complement = {};
    Text paramName = {};
};

inline std::shared_ptr<DAVPBFilter> filter(const FilterParts& parts) {
    auto message = DAVPBFilter::initWithMessageInfo(nullptr);
    if (parts.string) NANOSetMessage(message, DAVPBFilter::string_filter, parts.string);
    if (parts.number) NANOSetMessage(message, DAVPBFilter::number_filter, parts.number);
    if (parts.complement) NANOSetBool(message, DAVPBFilter::complement, *parts.complement);
    setText(message, DAVPBFilter::param_name, parts.paramName);
    return message;
}

// Designated initialisers must follow the order of these members, so moving one breaks the callers
// that name several. sessionScoped is optional and can be written as an explicit false; dynamic
// and sequence cannot.
struct EventFilterParts {
    Text eventName = {};
    std::vector<std::shared_ptr<DAVPBFilter>> filters = {};
    std::shared_ptr<DAVPBNumberFilter> countFilter = {};
    std::optional<bool> sessionScoped = {};
    std::optional<int32_t> filterID = {};
    bool dynamic = false;
    bool sequence = false;
};

// The marks of a filter; false leaves them absent.
inline void setMarks(const NANOMessage& message, std::optional<int32_t> filterID, int32_t idField, bool dynamic,
                     int32_t dynamicField, bool sequence, int32_t sequenceField) {
    // Event and property filters carry the same three marks under their own field constants, so
    // the caller passes the constants along with the values.
    if (filterID) NANOSetInt32(message, idField, *filterID);
    if (dynamic) NANOSetBool(message, dynamicField, true);
    if (sequence) NANOSetBool(message, sequenceField, true);
}

inline std::shared_ptr<DAVPBEventFilter> eventFilter(const EventFilterParts& parts) {
    auto message = DAVPBEventFilter::initWithMessageInfo(nullptr);
    setText(message, DAVPBEventFilter::event_name, parts.eventName);
    if (!parts.filters.empty()) {
        foundation::Array list;
        // The filters keep the order of the vector. That order is visible in the result, because
        // evaluation ends at the first filter that fails.
        for (const auto& element : parts.filters) list.push_back(NANOMessageValue(element));
        NANOSetArray(message, DAVPBEventFilter::filters, list);
    }
    if (parts.countFilter) NANOSetMessage(message, DAVPBEventFilter::event_count_filter, parts.countFilter);
    if (parts.sessionScoped) NANOSetBool(message, DAVPBEventFilter::is_session_scoped, *parts.sessionScoped);
    setMarks(message, parts.filterID, DAVPBEventFilter::filter_id, parts.dynamic, DAVPBEventFilter::is_dynamic,
             parts.sequence, DAVPBEventFilter::is_sequence);
    return message;
}

// Unlike in EventFilterParts, sessionScoped is a plain bool here, so false leaves the field
// absent.
struct PropertyFilterMarks {
    std::optional<int32_t> filterID = {};
    bool dynamic = false;
    bool sequence = false;
    bool sessionScoped = false;
};

// A null valueFilter leaves the filter field absent, which gives a property filter that names a
// property but has no condition.
inline std::shared_ptr<DAVPBPropertyFilter> propertyFilter(Text propertyName, std::shared_ptr<DAVPBFilter> valueFilter,
                                                           const PropertyFilterMarks& marks = {}) {
    auto message = DAVPBPropertyFilter::initWithMessageInfo(nullptr);
    setText(message, DAVPBPropertyFilter::property_name, propertyName);
    if (valueFilter) NANOSetMessage(message, DAVPBPropertyFilter::filter, valueFilter);
    setMarks(message, marks.filterID, DAVPBPropertyFilter::filter_id, marks.dynamic, DAVPBPropertyFilter::is_dynamic,
             marks.sequence, DAVPBPropertyFilter::is_sequence);
    if (marks.sessionScoped) NANOSetBool(message, DAVPBPropertyFilter::is_session_scoped, true);
    return message;
}

inline std::shared_ptr<DAVPBAudience> audience(
    std::optional<int32_t> audienceID, const std::vector<std::shared_ptr<DAVPBEventFilter>>& eventFilters,
    const std::vector<std::shared_ptr<DAVPBPropertyFilter>>& propertyFilters = {}) {
    auto message = DAVPBAudience::initWithMessageInfo(nullptr);
    if (audienceID) NANOSetInt32(message, DAVPBAudience::audience_id, *audienceID);
    foundation::Array events;
    for (const auto& element : eventFilters) events.push_back(NANOMessageValue(element));
    // Without elements the array field stays absent instead of being present and empty; the
    // property filters below follow the same rule.
    if (!events.empty()) NANOSetArray(message, DAVPBAudience::event_filters, events);
    foundation::Array properties;
    for (const auto& element : propertyFilters) properties.push_back(NANOMessageValue(element));
    if (!properties.empty()) NANOSetArray(message, DAVPBAudience::property_filters, properties);
    return message;
}

}  // namespace vedtest::measurement
