#pragma once
// Enumerations with text raw values: rawValue(e) answers a case's text and
// fromRawValue<Enum>(text) the case with exactly that text, or nothing. Each such
// enumeration declares both next to itself and defines them with rawValueOf/caseOf over
// its table of raw values (in case order).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

template <class Enum>
std::optional<Enum> fromRawValue(std::string_view rawValue);

namespace rawvalue {

template <class Enum, size_t N>
std::string_view rawValueOf(const std::array<std::string_view, N>& table, Enum value) {
    return table.at(size_t(value));
}

template <class Enum, size_t N>
std::optional<Enum> caseOf(const std::array<std::string_view, N>& table, std::string_view rawValue) {
    for (size_t i = 0; i < N; ++i) {
        if (table[i] == rawValue) return Enum(i);
    }
    return std::nullopt;
}

}  // namespace rawvalue
