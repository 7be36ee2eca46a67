#pragma once
// Audience filter messages for tests, built field by field; an argument left empty leaves
// its field absent.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/DAVPBPropertyFilter.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOAccessors.h"

namespace vedtest::measurement {

using Text = std::optional<std::string>;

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

inline void setText(const NANOMessage& message, int32_t field, const Text& text) {
    if (text) NANOSetString(message, field, foundation::Value(*text));
}

inline std::shared_ptr<DAVPBNumberFilter> numberFilter(std::optional<int32_t> type, Text value, Text minimum = {},
                                                       Text maximum = {}) {
    auto filter = DAVPBNumberFilter::initWithMessageInfo(nullptr);
    if (type) NANOSetInt32(filter, DAVPBNumberFilter::comparison_type, *type);
    setText(filter, DAVPBNumberFilter::comparison_value, value);
    setText(filter, DAVPBNumberFilter::min_comparison_value, minimum);
    setText(filter, DAVPBNumberFilter::max_comparison_value, maximum);
    return filter;
}

inline std::shared_ptr<DAVPBNumberFilter> between(const std::string& minimum, const std::string& maximum) {
    return numberFilter(kBetween, {}, minimum, maximum);
}

inline std::shared_ptr<DAVPBStringFilter> stringFilter(std::optional<int32_t> type, Text expression,
                                                       std::optional<bool> caseSensitive = {},
                                                       const std::vector<std::string>& list = {}) {
    auto filter = DAVPBStringFilter::initWithMessageInfo(nullptr);
    if (type) NANOSetInt32(filter, DAVPBStringFilter::match_type, *type);
    setText(filter, DAVPBStringFilter::expression, expression);
    if (caseSensitive) NANOSetBool(filter, DAVPBStringFilter::case_sensitive, *caseSensitive);
    if (!list.empty()) {
        NANOSetArray(filter, DAVPBStringFilter::expression_list, foundation::Array(list.begin(), list.end()));
    }
    return filter;
}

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

struct EventFilterParts {
    Text eventName = {};
    std::vector<std::shared_ptr<DAVPBFilter>> filters = {};
    std::shared_ptr<DAVPBNumberFilter> countFilter = {};
    std::optional<bool> sessionScoped = {};
};

inline std::shared_ptr<DAVPBEventFilter> eventFilter(const EventFilterParts& parts) {
    auto message = DAVPBEventFilter::initWithMessageInfo(nullptr);
    setText(message, DAVPBEventFilter::event_name, parts.eventName);
    if (!parts.filters.empty()) {
        foundation::Array list;
        for (const auto& element : parts.filters) list.push_back(NANOMessageValue(element));
        NANOSetArray(message, DAVPBEventFilter::filters, list);
    }
    if (parts.countFilter) NANOSetMessage(message, DAVPBEventFilter::event_count_filter, parts.countFilter);
    if (parts.sessionScoped) NANOSetBool(message, DAVPBEventFilter::is_session_scoped, *parts.sessionScoped);
    return message;
}

inline std::shared_ptr<DAVPBPropertyFilter> propertyFilter(Text propertyName,
                                                           std::shared_ptr<DAVPBFilter> valueFilter) {
    auto message = DAVPBPropertyFilter::initWithMessageInfo(nullptr);
    setText(message, DAVPBPropertyFilter::property_name, propertyName);
    if (valueFilter) NANOSetMessage(message, DAVPBPropertyFilter::filter, valueFilter);
    return message;
}

}  // namespace vedtest::measurement
