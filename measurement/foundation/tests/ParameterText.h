#pragma once
// Parameter dictionaries as tests read them. `shown`: the whole dictionary as text, a
// DAVValue as "<kind>:<contents>" (0 double, 1 int64, 2 string), anything else as
// "plain:<description>". `parameterInteger` and `parameterText`: one parameter, held as a
// DAVValue (as stored events hold them) or as a plain value (as error events and reporters'
// dictionaries do), nothing when the key is absent; as text a string stands as it is and
// any other value as its description, as a number a value that is none reads 0. `text`: a
// string held as a DAVValue, as stored events hold it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "measurement/foundation/DAVValue.h"

namespace vedtest::measurement {

using ParameterText = std::map<std::string, std::string>;

inline ParameterText shown(const foundation::Dictionary& parameters) {
    ParameterText entries;
    for (const auto& [key, value] : parameters) {
        auto held = DAVValueFromObject(value);
        entries[key] =
            held ? std::to_string(held->valueType()) + ":" + held->description() : "plain:" + value.description();
    }
    return entries;
}

inline std::optional<int64_t> parameterInteger(const foundation::Dictionary& parameters, const std::string& key) {
    auto found = parameters.find(key);
    if (found == parameters.end()) return std::nullopt;
    auto held = DAVValueFromObject(found->second);
    return held ? held->int64Value() : found->second.longLongValue();
}

inline std::optional<std::string> parameterText(const foundation::Dictionary& parameters, const std::string& key) {
    auto found = parameters.find(key);
    if (found == parameters.end()) return std::nullopt;
    auto held = DAVValueFromObject(found->second);
    return held ? held->description() : found->second.description();
}

inline foundation::Value text(std::string string) {
    return DAVValueObject(DAVValue::initWithString(std::move(string)));
}

inline std::string repeated(std::string_view piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace vedtest::measurement
