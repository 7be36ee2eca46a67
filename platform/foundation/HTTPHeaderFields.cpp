/*
 * Keeps header fields in a vector in insertion order, beside a map from lower-cased name to vector
 * index. value(), set() and add() find a field through position(), which consults the map. The two
 * containers must change together: a new field is entered in both, and a removal also lowers the
 * indexes of the fields after it.
 */
#include "platform/foundation/HTTPHeaderFields.h"

#include <algorithm>
#include <cctype>

namespace foundation {

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // The four-iterator form answers false for unequal lengths instead of reading past the shorter
    // range. tolower is undefined for negative values, hence the casts.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

namespace {

std::string lowerCased(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::optional<size_t> HTTPHeaderFields::position(std::string_view name) const {
    auto it = positions_.find(lowerCased(name));
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
    auto at = position(name);
    if (!at) return std::nullopt;
    return fields_[*at].second;
}

void HTTPHeaderFields::set(std::string_view name, std::optional<std::string> value) {
    auto at = position(name);
    if (!value) {
        if (!at) return;
        positions_.erase(lowerCased(name));
        fields_.erase(fields_.begin() + std::ptrdiff_t(*at));
        // Later fields have moved down by one: with index 1 of 0, 1, 2 removed, the field at 2 is
        // now at 1.
        for (auto& [key, index] : positions_) {
            if (index > *at) --index;
        }
    } else if (at) {
        fields_[*at].second = std::move(*value);
    } else {
        // The index is the size before the append, so this must come before emplace_back.
        positions_.emplace(lowerCased(name), fields_.size());
        fields_.emplace_back(std::string(name), std::move(*value));
    }
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value, std::string_view separator) {
    auto at = position(name);
    if (!at) {
        positions_.emplace(lowerCased(name), fields_.size());
        fields_.emplace_back(std::string(name), std::string(value));
    } else {
        fields_[*at].second.append(separator).append(value);
    }
}

std::map<std::string, std::string> HTTPHeaderFields::dictionary() const {
    return std::map<std::string, std::string>(fields_.begin(), fields_.end());
}

}  // namespace foundation
