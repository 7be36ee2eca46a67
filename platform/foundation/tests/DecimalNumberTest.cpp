/*
 * Pins down the decimal number's canonical text, order, negation, multiplication and conversion
 * from and to 64-bit integers. Most checks parse text, apply one operation and compare the result,
 * so a parsing error shows up in several tests. Not a number is an ordinary value here: unreadable
 * text and results out of range give it, and negation and multiplication pass it on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/foundation/DecimalNumber.h"

namespace vedtest {
namespace {

using foundation::DecimalNumber;

TEST(DecimalNumberTest, ParsingAndCanonicalText) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    // A numeric prefix is enough, so "12abc" reads as 12, while text without a leading number
    // gives NaN. Canonical text drops the plus sign, the exponent, needless zeros and the sign of
    // zero. 38 significant digits are kept: the 39-digit integer ends in 0 in place of its 9, and
    // the long fraction loses its last 9 without rounding up.
    const Case cases[] = {
        {"1.50", "1.5"},
        {"+.5", "0.5"},
        {"-.25", "-0.25"},
        {"-007", "-7"},
        {"5.", "5"},
        {"0", "0"},
        {"-0.000", "0"},
        {"1200", "1200"},
        {"0.001", "0.001"},
        {"1.5e3", "1500"},
        {"25E-3", "0.025"},
        {"12abc", "12"},
        {"abc", "NaN"},
        {"", "NaN"},
        {"-", "NaN"},
        {".", "NaN"},
        {"1e200", "NaN"},
        {"123456789012345678901234567890123456789", "123456789012345678901234567890123456780"},
        {"0.123456789012345678901234567890123456789", "0.12345678901234567890123456789012345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalNumber::fromString(c.text).stringValue(), c.canonical) << c.text;
    EXPECT_TRUE(DecimalNumber::fromString("x").isNaN());
    EXPECT_TRUE(DecimalNumber::notANumber().isNaN());
    EXPECT_EQ(DecimalNumber::zero().stringValue(), "0");
}

TEST(DecimalNumberTest, NegationAndOrder) {
    auto number = [](const char* text) { return DecimalNumber::fromString(text); };
    EXPECT_EQ(number("-2.5").negated().stringValue(), "2.5");
    EXPECT_EQ(number("0").negated().stringValue(), "0");
    EXPECT_TRUE(number("x").negated().isNaN());
    EXPECT_LT(number("-3"), number("-2.5"));
    EXPECT_LT(number("-0.1"), DecimalNumber::zero());
    // Comparing digits without their scale would put 0.09 (9) above 0.1 (1), and 9.99 (999) above
    // 10.
    EXPECT_LT(number("0.09"), number("0.1"));
    EXPECT_LT(number("9.99"), number("10"));
    EXPECT_EQ(number("1.50"), number("1.5"));
    EXPECT_GT(number("100"), number("99.999"));
    // Unlike the NaN of a double, this one equals itself and sorts below a negative number.
    EXPECT_LT(DecimalNumber::notANumber(), number("-1000"));
    EXPECT_EQ(DecimalNumber::notANumber(), DecimalNumber::notANumber());
}

TEST(DecimalNumberTest, IntegersAreExact) {
    struct Case {
        int64_t value;
        const char* canonical;
    };
    // INT64_MIN has no positive counterpart in int64_t, so negating it to get at its digits would
    // overflow.
    const Case cases[] = {
        {0, "0"}, {-7, "-7"}, {1200, "1200"}, {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        auto number = DecimalNumber::fromInt64(c.value);
        EXPECT_EQ(number.stringValue(), c.canonical) << c.value;
        EXPECT_EQ(number, DecimalNumber::fromString(c.canonical)) << c.value;
    }
    // As doubles both values would round to 9223372036854775808 and compare equal.
    EXPECT_GT(DecimalNumber::fromInt64(INT64_MAX), DecimalNumber::fromString("9223372036854775806"));
}

TEST(DecimalNumberTest, ProductsAreExactUpToTheDigitLimit) {
    struct Case {
        const char* left;
        const char* right;
        const char* product;
    };
    // The exact square of 38 nines is 37 nines, an 8, 37 zeros and a 1, so the cut costs just that
    // final 1.
    const Case cases[] = {
        {"0.99", "1000000", "990000"},
        {"0.99", "2", "1.98"},
        {"-1.5", "0.2", "-0.3"},
        {"-1.5", "-4", "6"},
        {"0", "-12.5", "0"},
        {"x", "2", "NaN"},
        {"1e100", "1e100", "NaN"},  // beyond the range
        // 38 nines squared has 76 digits: those past the 38th are dropped, not rounded.
        {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999",
         "9999999999999999999999999999999999999800000000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecimalNumber::fromString(c.left).multiplying(DecimalNumber::fromString(c.right)).stringValue(),
                  c.product)
            << c.left << " x " << c.right;
    }
}

TEST(DecimalNumberTest, TruncationToSixtyFourBitsIsChecked) {
    struct Case {
        const char* text;
        std::optional<int64_t> truncated;
    };
    // Fractions are cut towards zero before the range counts: INT64_MAX with .9 still fits, while
    // one more than INT64_MAX gives no value.
    const Case cases[] = {
        {"1980000.9", 1980000},
        {"-2.7", -2},
        {"0.999", 0},
        {"-0.5", 0},
        {"1e18", 1000000000000000000},
        {"9223372036854775807.9", INT64_MAX},
        {"-9223372036854775808.9", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"1e19", std::nullopt},
        {"1e30", std::nullopt},
        {"NaN", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalNumber::fromString(c.text).truncatedInt64(), c.truncated) << c.text;
}

}  // namespace
}  // namespace vedtest
