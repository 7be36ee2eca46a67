/*
 * Checks which texts count as numbers, how they are parsed into decimals, how random identifiers
 * are drawn and how seconds become milliseconds. Refused input and failures show up both in the
 * return value and in a report with its own code, which the tests read through reports(). The
 * millisecond conversion needs no fixture, as only its result is compared.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/security/SecRandom.h"

namespace vedtest::measurement {
namespace {

class NumericUtilTest : public MeasurementFixture {
protected:
    std::vector<utilities::LoggedEntry> reports(const std::string& code) {
        // Reports are queued; read without this, the capture could still lack them.
        settle();
        return log_.entriesWithCode(code);
    }
};

// Valid is one optional sign, then digits with at most one point and at least one digit on either
// side of it. Exponents, spaces, commas and line ends are refused.
TEST_F(NumericUtilTest, NumericTexts) {
    for (const char* text : {"5", "+5", "-0.5", "5.", ".5", "007", "-.25"}) {
        EXPECT_TRUE(DAVIsValidNumericString(text)) << text;
    }
    for (const char* text : {"", "+", ".", "1e5", " 5", "5 ", "1,5", "0x10", "5\n", "--5", "5..", "abc"}) {
        EXPECT_FALSE(DAVIsValidNumericString(text)) << text;
    }
    EXPECT_TRUE(DAVIsValidNumericString(std::string(1'000'000, '7'))) << "any length";
}

TEST_F(NumericUtilTest, ParsingKeepsExactValuesAndRefusesLostDigits) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    // The result is normalised: a plus sign, outer zeros and a bare point go, and -0 becomes 0.
    // The last row has 38 digits, the most an NSDecimalNumber holds.
    const Case cases[] = {{"1.50", "1.5"},
                          {"+.5", "0.5"},
                          {"-.25", "-0.25"},
                          {"-007", "-7"},
                          {"5.", "5"},
                          {"0", "0"},
                          {"-0", "0"},
                          {"100", "100"},
                          {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"}};
    for (const auto& c : cases) {
        auto number = DAVParseNumericValueFromString(c.text);
        ASSERT_TRUE(number) << c.text;
        EXPECT_EQ(number->stringValue(), c.canonical);
    }
    EXPECT_TRUE(reports("I-ZUD026003").empty());

    EXPECT_EQ(DAVParseNumericValueFromString("abc"), std::nullopt);
    auto notNumeric = reports("I-ZUD026001");
    ASSERT_EQ(notNumeric.size(), 1u);
    EXPECT_EQ(notNumeric[0].message, "String value does not represent a numeric value. Value: abc");
    EXPECT_EQ(notNumeric[0].level, utilities::VZULoggerLevelError);

    // One digit more than fits. The value is refused instead of rounded, and the report quotes the
    // text with its plus sign.
    const std::string digits39 = "123456789012345678901234567890123456789";
    EXPECT_EQ(DAVParseNumericValueFromString("+" + digits39), std::nullopt);
    auto lost = reports("I-ZUD026003");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].message,
              "Unable to create a NSDecimalNumber from string value: loss of precision. Value: +" + digits39);
}

TEST_F(NumericUtilTest, RandomIdentifiers) {
    int64_t first = DAVNumericUtil::randomInt64();
    int64_t second = DAVNumericUtil::randomInt64();
    EXPECT_NE(first, second);

    // Makes the random source fail until the test ends. The result is then 0 with a warning, whose
    // text comes from EIO and not from the injected status.
    const foundation::ScopedOverride failure(security::randomFailureForTesting(), -25291);
    EXPECT_EQ(DAVNumericUtil::randomInt64(), 0);
    auto failures = reports("I-ZUD026004");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, utilities::VZULoggerLevelWarning);
    EXPECT_EQ(failures[0].message, std::string("Unable to generate random integer: ") + std::strerror(EIO));
}

}  // namespace
}  // namespace vedtest::measurement

namespace vedtest::measurement {
namespace {

TEST(MillisecondsFromSeconds, TruncateSaturateAndTurnNaNIntoZero) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    // The fraction is cut towards zero: 12.3456 s is 12345.6 ms and gives 12345, its negative
    // -12345. 9.3e15 s would be 9.3e18 ms, beyond the int64 limit of about 9.22e18. Casting such a
    // double, or NaN, to int64 is undefined in C++, so these inputs need fixed results.
    struct Case {
        double seconds;
        int64_t milliseconds;
    } cases[] = {
        {12.3456, 12345},
        {-12.3456, -12345},
        {0, 0},
        {1.7e9, 1700000000000},
        {9.3e15, max},
        {-9.3e15, min},
        {1e300, max},
        {-INFINITY, min},
        {INFINITY, max},
        {NAN, 0},
        {-9223372036854775.808, min},
    };
    for (const auto& c : cases) EXPECT_EQ(DAVMillisecondsFromSeconds(c.seconds), c.milliseconds) << c.seconds;
}

}  // namespace
}  // namespace vedtest::measurement
