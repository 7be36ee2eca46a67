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
// - CaseFoldedText / equalsCaseFolded: case-insensitive equality with a text folded once,
//   for comparing many texts with it: true exactly when rangeOfString(text, search,
//   kCaseInsensitiveSearch | kAnchoredSearch) starts at 0 and both texts have the same
//   UTF-16 length (so never for an empty search text), without allocating per comparison.
// Bytes that are not well-formed UTF-8 read as one U+FFFD each (Text.h). Pure functions,
// safe from any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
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

struct CaseFoldedText {
    explicit CaseFoldedText(std::string_view text);
    std::u32string codePoints;  // folded
    size_t utf16Length = 0;     // of the text as given
};
bool equalsCaseFolded(std::string_view text, const CaseFoldedText& search);

}  // namespace foundation
