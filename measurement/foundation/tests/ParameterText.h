#pragma once
// Parameter dictionaries as text, for comparing in tests: a DAVValue shows as
// "<kind>:<contents>" (0 double, 1 int64, 2 string), anything else as "plain:<description>".

#include <map>
#include <string>

#include "measurement/foundation/DAVValue.h"

namespace vedtest::measurement {

using ParameterText = std::map<std::string, std::string>;

inline ParameterText shown(const foundation::Dictionary& parameters) {
    ParameterText entries;
    for (const auto& [key, value] : parameters) {
        auto held = DAVValueFromObject(value);
        entries[key] = held ? std::to_string(held->valueType()) + ":" + held->description() : "plain:" + value.description();
    }
    return entries;
}

inline std::string repeated(std::string_view piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace vedtest::measurement
