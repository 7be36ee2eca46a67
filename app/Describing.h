#pragma once
// How the app's diagnostic lines show an optional text: Optional("text"), or nil.

#include <optional>
#include <string>

inline std::string describing(const std::optional<std::string>& text) {
    return text ? "Optional(\"" + *text + "\")" : "nil";
}
