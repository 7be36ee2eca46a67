#include <gtest/gtest.h>

#include <cstdint>

#include "platform/foundation/DecimalNumber.h"

namespace vedtest {
namespace {

using foundation::DecimalNumber;

TEST(DecimalNumberTest, ParsingAndCanonicalText) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"1.50", "1.5"},       {"+.5", "0.5"},         {"-.25", "-0.25"},   {"-007", "-7"},
        {"5.", "5"},           {"0", "0"},             {"-0.000", "0"},     {"1200", "1200"},
        {"0.001", "0.001"},    {"1.5e3", "1500"},      {"25E-3", "0.025"},  {"12abc", "12"},
        {"abc", "NaN"},        {"", "NaN"},            {"-", "NaN"},        {".", "NaN"},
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
    EXPECT_LT(number("0.09"), number("0.1"));
    EXPECT_LT(number("9.99"), number("10"));
    EXPECT_EQ(number("1.50"), number("1.5"));
    EXPECT_GT(number("100"), number("99.999"));
    EXPECT_LT(DecimalNumber::notANumber(), number("-1000"));
    EXPECT_EQ(DecimalNumber::notANumber(), DecimalNumber::notANumber());
}

TEST(DecimalNumberTest, IntegersAreExact) {
    struct Case {
        int64_t value;
        const char* canonical;
    };
    const Case cases[] = {
        {0, "0"},
        {-7, "-7"},
        {1200, "1200"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        auto number = DecimalNumber::fromInt64(c.value);
        EXPECT_EQ(number.stringValue(), c.canonical) << c.value;
        EXPECT_EQ(number, DecimalNumber::fromString(c.canonical)) << c.value;
    }
    EXPECT_GT(DecimalNumber::fromInt64(INT64_MAX), DecimalNumber::fromString("9223372036854775806"));
}

}  // namespace
}  // namespace vedtest
