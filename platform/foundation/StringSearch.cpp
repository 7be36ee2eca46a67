/*
 * Text is searched and compared here as code points, while results are given in UTF-16 units. The
 * range search decodes both texts completely, matches on the code point arrays and maps the match
 * back through a table of offsets; the prefix and suffix tests are anchored calls of it. Equality
 * with a text folded in advance walks the bytes directly, using the same decoding, folding and
 * unit counting, so that both paths agree.
 */
#include "platform/foundation/StringSearch.h"

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "platform/foundation/detail/UTF8.h"

namespace foundation {
namespace {

// A text as code points (folded when asked), with the UTF-16 offset of each code point of
// the original text and one more for its end.
struct SearchableText {
    std::u32string codePoints;
    // One entry longer than codePoints, so the end of a match that reaches the end of the text can
    // be looked up too. "A", U+1F600, "b" gives 0, 1, 3, 4.
    std::vector<size_t> utf16Offsets;
};

// The code point at `position` (advancing it); a malformed byte reads as U+FFFD.
char32_t searchCodePoint(std::string_view text, size_t& position) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
        ++position;
        return byte;
    }
    auto decoded = detail::decodeUTF8(text, position);
    // Stepping over one byte keeps the callers' loops moving and lets decoding start again at the
    // next byte.
    if (!decoded) ++position;
    return decoded.value_or(U'\uFFFD');
}

char32_t searchFoldedCodePoint(char32_t codePoint) {
    if (codePoint < 0x80) return codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
    // Simple folding maps one code point to exactly one, which keeps the folded array in step with
    // utf16Offsets. So U+00DF does not match "ss".
    return char32_t(u_foldCase(UChar32(codePoint), U_FOLD_CASE_DEFAULT));
}

size_t searchUTF16Units(char32_t codePoint) { return codePoint > 0xFFFF ? 2 : 1; }

SearchableText searchableText(std::string_view text, bool folded) {
    SearchableText result;
    size_t offset = 0;
    for (size_t position = 0; position < text.size();) {
        const char32_t codePoint = searchCodePoint(text, position);
        result.utf16Offsets.push_back(offset);
        result.codePoints.push_back(folded ? searchFoldedCodePoint(codePoint) : codePoint);
        // Counts the original code point, not the folded one, so that ranges fit the caller's
        // text.
        offset += searchUTF16Units(codePoint);
    }
    result.utf16Offsets.push_back(offset);
    return result;
}

}  // namespace

Range rangeOfString(std::string_view text, std::string_view search, uint32_t options) {
    const Range notFound{kNotFound, 0};
    if (search.empty()) return notFound;
    const bool folded = options & kCaseInsensitiveSearch;
    const SearchableText haystack = searchableText(text, folded);
    const std::u32string needle = searchableText(search, folded).codePoints;
    const std::u32string_view codePoints = haystack.codePoints;
    // Must come before the subtraction below, which is unsigned and would wrap.
    if (needle.size() > codePoints.size()) return notFound;

    const size_t last = codePoints.size() - needle.size();  // the last possible start
    size_t start = 0;
    if (options & kAnchoredSearch) {
        start = (options & kBackwardsSearch) ? last : 0;
        if (codePoints.substr(start, needle.size()) != needle) return notFound;
    } else {
        start = (options & kBackwardsSearch) ? codePoints.rfind(needle) : codePoints.find(needle);
        if (start == std::u32string_view::npos) return notFound;
    }
    const size_t location = haystack.utf16Offsets[start];
    // Finding "b" in "A", U+1F600, "b" matches at code point 2, so the location is 3 and the
    // length 4 - 3 = 1.
    return Range{location, haystack.utf16Offsets[start + needle.size()] - location};
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    return rangeOfString(text, prefix, kAnchoredSearch).location != kNotFound;
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    return rangeOfString(text, suffix, kAnchoredSearch | kBackwardsSearch).location != kNotFound;
}

CaseFoldedText::CaseFoldedText(std::string_view text) {
    for (size_t position = 0; position < text.size();) {
        const char32_t codePoint = searchCodePoint(text, position);
        codePoints.push_back(searchFoldedCodePoint(codePoint));
        utf16Length += searchUTF16Units(codePoint);
    }
}

bool equalsCaseFolded(std::string_view text, const CaseFoldedText& search) {
    if (search.codePoints.empty()) return false;
    size_t matched = 0;
    size_t utf16Length = 0;
    for (size_t position = 0; position < text.size();) {
        const char32_t codePoint = searchCodePoint(text, position);
        if (matched < search.codePoints.size()) {
            if (searchFoldedCodePoint(codePoint) != search.codePoints[matched]) return false;
            ++matched;
        }
        utf16Length += searchUTF16Units(codePoint);
        // Ends the walk as soon as the text is too long, without decoding the rest.
        if (utf16Length > search.utf16Length) return false;
    }
    return matched == search.codePoints.size() && utf16Length == search.utf16Length;
}

}  // namespace foundation
