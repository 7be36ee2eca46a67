#pragma once
// The platform string's search (rangeOfString:options:, hasPrefix:, hasSuffix:) over UTF-8
// std::string, with positions and lengths in UTF-16 code units as the platform counts them.
//
// - rangeOfString: where `search` occurs in `text`: the first occurrence, or with
//   kBackwardsSearch the last; with kAnchoredSearch only an occurrence at the start (at the
//   end when backwards) counts. kCaseInsensitiveSearch compares the simple Unicode case
//   folding of both texts, code point by code point; the range is that of the matched
//   code points of `text`. Not found: {kNotFound, 0}. An empty search text is never found,
//   as on the platform.
// - hasPrefix / hasSuffix: exact comparison; an empty prefix or suffix gives false, as on
//   the platform.
// Bytes that are not well-formed UTF-8 read as one U+FFFD each (Text.h). Pure functions,
// safe from any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace foundation {

struct Range {
    size_t location;
    size_t length;
    bool operator==(const Range&) const = default;
};
inline constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

enum StringCompareOptions : uint32_t {
    kCaseInsensitiveSearch = 1,
    kBackwardsSearch = 4,
    kAnchoredSearch = 8,
};

Range rangeOfString(std::string_view text, std::string_view search, uint32_t options = 0);
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);

}  // namespace foundation
