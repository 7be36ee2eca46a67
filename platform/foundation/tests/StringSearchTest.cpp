/*
 * Pins down how text search reports its matches: UTF-8 goes in, and a range counted in UTF-16
 * units comes out. One table drives the search through its option bits, a second test covers the
 * exact prefix and suffix checks, and the last runs pairs of texts through two routes that have to
 * agree. All three tests share the rule that an empty search text never matches, so a change to it
 * shows up in several places.
 */
#include <gtest/gtest.h>

#include "platform/foundation/StringSearch.h"
#include "platform/foundation/Text.h"

namespace vedtest {
namespace {

using foundation::kAnchoredSearch;
using foundation::kBackwardsSearch;
using foundation::kCaseInsensitiveSearch;
using foundation::kNotFound;
using foundation::Range;

TEST(StringSearch, RangesInUTF16UnitsWithEachOption) {
    struct Case {
        const char* text;
        const char* search;
        uint32_t options;
        // Location and length; a miss is {kNotFound, 0}, not a zero-length range at a real
        // position.
        Range expected;
    };
    const uint32_t insensitive = kCaseInsensitiveSearch;
    const uint32_t anchored = kCaseInsensitiveSearch | kAnchoredSearch;
    // With the backwards bit the anchor moves to the end of the text: "ING" in "Testing" has to
    // start at 7 - 3 = 4, and a trailing " x" makes the search fail though the letters occur
    // earlier.
    const uint32_t anchoredAtEnd = kCaseInsensitiveSearch | kBackwardsSearch | kAnchoredSearch;
    const Case cases[] = {
        {"banana", "an", 0, {1, 2}},
        {"banana", "an", kBackwardsSearch, {3, 2}},
        {"banana", "AN", 0, {kNotFound, 0}},
        {"banana", "AN", insensitive, {1, 2}},
        {"Testing", "test", anchored, {0, 4}},
        {"a test", "test", anchored, {kNotFound, 0}},
        {"Testing", "ING", anchoredAtEnd, {4, 3}},
        {"ing", "ING", anchoredAtEnd, {0, 3}},
        {"Testing x", "ING", anchoredAtEnd, {kNotFound, 0}},
        {"ab", "abc", insensitive, {kNotFound, 0}},
        {"abc", "", 0, {kNotFound, 0}},  // an empty search text is never found
        {"", "", insensitive, {kNotFound, 0}},
        // Positions count UTF-16 units: the emoji before the match takes two, "é" one.
        {"😀café", "CAFÉ", insensitive, {2, 4}},
        // Simple folding: Greek final sigma and capital sigma fold alike; "ß" is not "ss".
        {"ΟΣ", "ς", insensitive, {1, 1}},
        {"straße", "SS", insensitive, {kNotFound, 0}},
        // A malformed byte reads as U+FFFD.
        {"a\xFFz", "\xEF\xBF\xBDz", 0, {1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foundation::rangeOfString(c.text, c.search, c.options), c.expected)
            << c.text << " / " << c.search << " / " << c.options;
    }
}

TEST(StringSearch, PrefixAndSuffixAreExactAndNeverEmpty) {
    EXPECT_TRUE(foundation::hasPrefix("Testing", "Test"));
    EXPECT_FALSE(foundation::hasPrefix("Testing", "test"));
    EXPECT_TRUE(foundation::hasSuffix("Testing", "ing"));
    EXPECT_TRUE(foundation::hasSuffix("ing", "ing"));
    EXPECT_FALSE(foundation::hasSuffix("ng", "ing"));
    // An empty affix answers false here, unlike starts_with and ends_with of the standard library.
    EXPECT_FALSE(foundation::hasPrefix("abc", ""));
    EXPECT_FALSE(foundation::hasSuffix("abc", ""));
}

// Folding the search text once must answer what an anchored case-insensitive search at 0
// with equal UTF-16 lengths answers, for every kind of text.
TEST(StringSearch, CaseFoldedEqualityAgreesWithTheAnchoredSearch) {
    // The list is crossed with itself, so each text also meets itself and each pair is tried in
    // both orders. It holds a case pair outside the BMP (U+10400 and U+10428), the Kelvin sign,
    // which folds to "k", and cut-off or stray bytes.
    const char* const texts[] = {"",
                                 "a",
                                 "A",
                                 "item_3",
                                 "ITEM_3",
                                 "item_33",
                                 "item_",
                                 "ΟΣ",
                                 "ος",
                                 "ός",
                                 "straße",
                                 "STRASSE",
                                 "😀café",
                                 "😀CAFÉ",
                                 "\xF0\x90\x90\x80",
                                 "\xF0\x90\x90\xA8",
                                 "\xE2\x84\xAA",
                                 "k",
                                 "a\xFFz",
                                 "A\xEF\xBF\xBDZ",
                                 "\xC3",
                                 "\xC3\xA9\xC3"};
    for (const char* text : texts) {
        for (const char* search : texts) {
            const std::string_view t(text);
            const std::string_view s(search);
            // A match at 0 alone would let "item_33" equal "item_3", so the lengths, 7 and 6, are
            // compared as well. For two empty texts the search finds nothing, so equality must be
            // false there too.
            const bool expected =
                foundation::rangeOfString(t, s, kCaseInsensitiveSearch | kAnchoredSearch).location == 0 &&
                foundation::utf16Length(t) == foundation::utf16Length(s);
            EXPECT_EQ(foundation::equalsCaseFolded(t, foundation::CaseFoldedText(s)), expected)
                << '"' << text << "\" / \"" << search << '"';
        }
    }
}

}  // namespace
}  // namespace vedtest
