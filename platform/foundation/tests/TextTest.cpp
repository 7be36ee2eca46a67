/*
 * Fixes the contract of the UTF-8 text helpers: how long a text is in each unit, what conversion
 * does with malformed input, and how numbers, case, separators, white space and hex are read or
 * written. The larger tests are tables of literal texts with the expected answers beside them, and
 * no state passes from one test to the next. Malformed bytes raise no error: conversion turns them
 * into U+FFFD, while trimming leaves them in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/Text.h"

namespace {

// One text with its length in three units. Thumbs up with a skin tone is two code points beyond
// the BMP, so 2 + 2 = 4 UTF-16 units, yet a reader sees one grapheme.
struct Lengths {
    std::string text;
    size_t utf16;
    size_t codePoints;
    size_t graphemes;
};

TEST(Text, LengthsCountUTF16UnitsCodePointsAndGraphemes) {
    const Lengths cases[] = {
        {"", 0, 0, 0},
        {"+1 (555) 123", 12, 12, 12},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 4, 2, 1},              // thumbs up, skin tone modifier
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 4, 2, 1},              // a regional-indicator flag
        {"e\xCC\x81t\xC3\xA9", 4, 4, 3},                            // e + combining acute, t, é
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 5, 3, 1},  // woman, ZWJ, laptop
        {"a\r\nb", 4, 4, 3},                                        // CR LF is one cluster
        {"\xFF"
         "a\xC3",
         3, 3, 3},  // stray bytes count as U+FFFD each
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foundation::utf16Length(c.text), c.utf16);
        EXPECT_EQ(foundation::toUTF16(c.text).size(), c.utf16);
        EXPECT_EQ(foundation::codePointCount(c.text), c.codePoints);
        EXPECT_EQ(foundation::graphemeCount(c.text), c.graphemes);
    }
}

TEST(Text, UTF16RoundTripAndValidity) {
    std::string text = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    EXPECT_EQ(foundation::fromUTF16(foundation::toUTF16(text)), text);
    // The literal is split because "b" is a hex digit and would otherwise be taken into the escape
    // before it.
    EXPECT_EQ(foundation::fromUTF16(u"a\xD800"
                                    "b"),
              "a\xEF\xBF\xBD"
              "b");  // unpaired surrogate

    EXPECT_TRUE(foundation::isValidUTF8(text));
    EXPECT_TRUE(foundation::isValidUTF8(""));
    // In order: a byte that starts no sequence, an overlong form of "/", an encoded surrogate
    // (U+D800), a value past U+10FFFF and a sequence missing its last byte.
    for (std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
        EXPECT_FALSE(foundation::isValidUTF8(bad)) << foundation::hexString(bad);
    }
}

TEST(Text, CodePointsPrefixesAndCategories) {
    std::string text = "a\xF0\x9D\x90\x80\xC3\xA9\xFF";  // a, U+1D400, é, a stray byte
    EXPECT_EQ(foundation::toUTF32(text), (std::u32string{U'a', U'\U0001D400', U'\u00E9', U'\uFFFD'}));
    EXPECT_EQ(foundation::fromUTF32ForTesting(foundation::toUTF32("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87")),
              "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87");
    // UTF-8 can't carry a surrogate or a value above U+10FFFF, so each is written as one U+FFFD.
    EXPECT_EQ(foundation::fromUTF32ForTesting(std::u32string{U'a', char32_t(0xD800), char32_t(0x110000)}),
              "a\xEF\xBF\xBD\xEF\xBF\xBD");
    // Two code points take 1 + 4 = 5 bytes here; the argument is not a byte count.
    EXPECT_EQ(foundation::prefixOfCodePoints(text, 2), "a\xF0\x9D\x90\x80");  // never splits a character
    EXPECT_EQ(foundation::prefixOfCodePoints(text, 0), "");
    EXPECT_EQ(foundation::prefixOfCodePoints("ab", 5), "ab");

    // Both flags false is a valid answer: marks, punctuation and letter-like numerals are neither.
    struct Category {
        char32_t codePoint;
        bool letter, digit;
    } cases[] = {
        {U'a', true, false},          {U'Z', true, false},      {U'\u00E9', true, false},  // é precomposed
        {U'\u0301', false, false},                               // a combining accent is a mark
        {U'\u01C5', true, false},                                // title case
        {U'\u02B0', true, false},                                // modifier letter
        {U'\u4E2D', true, false},                                // ideograph (other letter)
        {U'\U0001D400', true, false},                            // mathematical bold A, outside the BMP
        {U'7', false, true},          {U'\u0663', false, true},  // Arabic-Indic three
        {U'_', false, false},         {U'-', false, false},     {U'\u2167', false, false},  // a Roman numeral is Nl
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foundation::isLetter(c.codePoint), c.letter) << std::hex << uint32_t(c.codePoint);
        EXPECT_EQ(foundation::isDecimalDigit(c.codePoint), c.digit) << std::hex << uint32_t(c.codePoint);
    }
}

// Four expected readings of one text; int64 serves two functions, which must not differ.
struct NumberReading {
    std::string text;
    bool boolean;
    int32_t int32;
    int64_t int64;
    double real;
};

TEST(Text, NumberReadingsFollowThePlatformStrings) {
    constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
    constexpr int64_t min64 = std::numeric_limits<int64_t>::min();
    constexpr int32_t max32 = std::numeric_limits<int32_t>::max();
    constexpr int32_t min32 = std::numeric_limits<int32_t>::min();
    // Reading starts after leading white space and one sign and stops at the first character that
    // does not fit, so "-17.5e2x" is -17 as an integer and -1750 as a double. Integers out of
    // range clamp: 2147483648 becomes max32 in 32 bits but is exact in 64. The boolean skips zeros
    // as well and then looks for a digit from 1 to 9 or a letter such as y or t, which makes "00y"
    // true and "0.5" false.
    const NumberReading cases[] = {
        {"", false, 0, 0, 0.0},
        {"+1 (555) 123", true, 1, 1, 1.0},
        {"  \t\n42abc", true, 42, 42, 42.0},
        {"-17.5e2x", true, -17, -17, -1750.0},
        {"abc", false, 0, 0, 0.0},
        {"YES", true, 0, 0, 0.0},
        {"yes", true, 0, 0, 0.0},
        {"true", true, 0, 0, 0.0},
        {"NO", false, 0, 0, 0.0},
        {"false", false, 0, 0, 0.0},
        {"-0009", true, -9, -9, -9.0},
        {"+000", false, 0, 0, 0.0},
        {"00y", true, 0, 0, 0.0},
        {"- 5", false, 0, 0, 0.0},
        {"0.5", false, 0, 0, 0.5},
        {".5", false, 0, 0, 0.5},
        {"1e", true, 1, 1, 1.0},
        {"9223372036854775807", true, max32, max64, 9223372036854775807.0},
        {"9223372036854775808", true, max32, max64, 9223372036854775808.0},
        {"-9223372036854775808", true, min32, min64, -9223372036854775808.0},
        {"-99999999999999999999999", true, min32, min64, -99999999999999999999999.0},
        {"2147483648", true, max32, 2147483648, 2147483648.0},
        {"1e999", true, 1, 1, HUGE_VAL},
        {"-Infinity", false, 0, 0, -HUGE_VAL},
        {"0x10", false, 0, 0, 0.0},
        {"\xE2\x80\x83"
         "7",
         true, 7, 7, 7.0},  // an em space is white space too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foundation::boolValue(c.text), c.boolean);
        EXPECT_EQ(foundation::intValue(c.text), c.int32);
        EXPECT_EQ(foundation::integerValue(c.text), c.int64);
        EXPECT_EQ(foundation::longLongValue(c.text), c.int64);
        // Compares within four units in the last place; infinities of the same sign count as
        // equal, so the overflow row for "1e999" can sit in the table.
        EXPECT_DOUBLE_EQ(foundation::doubleValue(c.text), c.real);
    }
    // NaN equals nothing, itself included, so it needs a check of its own.
    EXPECT_TRUE(std::isnan(foundation::doubleValue(" nan")));
}

TEST(Text, CaseInsensitiveComparisonFoldsUnicode) {
    EXPECT_EQ(foundation::caseInsensitiveCompare("Hello", "hELLO"), 0);
    EXPECT_EQ(foundation::caseInsensitiveCompare("stra\xC3\x9F"
                                                 "e",
                                                 "STRASSE"),
              0);  // ß folds to ss
    EXPECT_EQ(foundation::caseInsensitiveCompare("\xC3\x84pfel", "\xC3\xA4PFEL"), 0);
    // Only the sign of the result is fixed. Comparing raw bytes would put "B" (0x42) before "a"
    // (0x61); folding first gives the opposite order.
    EXPECT_LT(foundation::caseInsensitiveCompare("apple", "Banana"), 0);
    EXPECT_GT(foundation::caseInsensitiveCompare("b", "A"), 0);
    EXPECT_LT(foundation::caseInsensitiveCompare("ab", "AbC"), 0);
}

TEST(Text, UppercaseMapsFullUnicodeWithoutALocale) {
    EXPECT_EQ(foundation::uppercaseString("usd"), "USD");
    EXPECT_EQ(foundation::uppercaseString("stra\xC3\x9F"
                                          "e"),
              "STRASSE");                                            // the text grows
    EXPECT_EQ(foundation::uppercaseString("istanbul"), "ISTANBUL");  // no Turkish dotted I
    EXPECT_EQ(foundation::uppercaseString("\xC3\xA4"
                                          "b1_"),
              "\xC3\x84"
              "B1_");
    EXPECT_EQ(foundation::uppercaseString(""), "");
}

TEST(Text, ComponentsSeparatedByString) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(foundation::componentsSeparatedByString("a,,b", ","), (Parts{"a", "", "b"}));
    // A separator at an end yields an empty part there, so n separators give n + 1 parts: two
    // commas, three parts.
    EXPECT_EQ(foundation::componentsSeparatedByString(",a,", ","), (Parts{"", "a", ""}));
    EXPECT_EQ(foundation::componentsSeparatedByString("key=>value=>", "=>"), (Parts{"key", "value", ""}));
    EXPECT_EQ(foundation::componentsSeparatedByString("plain", ","), (Parts{"plain"}));
    EXPECT_EQ(foundation::componentsSeparatedByString("", ","), (Parts{""}));
    EXPECT_EQ(foundation::componentsSeparatedByString("a,b", ""), (Parts{"a,b"}));
}

TEST(Text, TrimmingWhitespaceKeepsNewlinesUnlessAsked) {
    std::string text =
        "\n \t\xC2\xA0"
        "a b\xE2\x80\xA8 \r\n";                             // NBSP before, line separator after
    EXPECT_EQ(foundation::trimmingWhitespace(text), text);  // newlines at both ends stop it
    EXPECT_EQ(foundation::trimmingWhitespace(" \t a b \t"), "a b");
    EXPECT_EQ(foundation::trimmingWhitespace("\na\n"), "\na\n");
    // The wider set also takes the no-break space and U+2028 off the ends; the blank inside "a b"
    // stays.
    EXPECT_EQ(foundation::trimmingWhitespaceAndNewlines(text), "a b");
    EXPECT_EQ(foundation::trimmingWhitespaceAndNewlines(" \r\n "), "");
    EXPECT_EQ(foundation::trimmingWhitespaceAndNewlines("\xFF "), "\xFF");  // stray bytes stay
}

TEST(Text, HexStringIsLowerCase) {
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    // Each byte gives two digits, leading zero kept, so 0x0F is "0f" and the text is twice as long
    // as the data.
    EXPECT_EQ(foundation::hexString(bytes), "000fa0ff");
    EXPECT_EQ(foundation::hexString(std::string_view("\x01\xAB", 2)), "01ab");
    EXPECT_EQ(foundation::hexString(std::string_view()), "");
}

}  // namespace
