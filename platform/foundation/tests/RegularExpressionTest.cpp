/*
 * Checks what RegularExpression reports for a match, for no match and for an error, which are
 * three different outcomes. A missing match is a range at kNotFound with length 0, whereas nullopt
 * means the search itself failed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/RegularExpression.h"
#include "testing/CpuTime.h"

namespace vedtest {
namespace {

using foundation::kNotFound;
using foundation::Range;
using foundation::RegularExpression;

// A pattern that does not compile is recorded as a failure here and yields nullopt, so the
// caller's comparison fails too and no null expression is used.
std::optional<Range> firstMatch(const char* pattern, uint32_t options, const std::string& text) {
    foundation::Error error;
    auto expression = RegularExpression::create(pattern, options, &error);
    if (!expression) {
        ADD_FAILURE() << pattern << ": " << error.description();
        return std::nullopt;
    }
    return expression->rangeOfFirstMatch(text, &error);
}

TEST(RegularExpression, FirstMatchAnywhereInUTF16Units) {
    struct Case {
        const char* pattern;
        uint32_t options;
        const char* text;
        Range expected;
    };
    // Locations count UTF-16 units: x takes one and the emoji two, so the digits start at 3. The
    // accented case shows that ignoring case reaches beyond ASCII.
    const Case cases[] = {
        {"b+", 0, "abbbc", {1, 3}},         {"^b", 0, "abc", {kNotFound, 0}},
        {"B", 0, "abc", {kNotFound, 0}},    {"B", RegularExpression::kCaseInsensitive, "abc", {1, 1}},
        {"\\d{2}", 0, "x😀42", {3, 2}},  // after an emoji of two units
        {"(?i)cafÉ", 0, "un café", {3, 4}}, {"", 0, "abc", {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(firstMatch(c.pattern, c.options, c.text), c.expected) << c.pattern;
}

TEST(RegularExpression, BadPatternIsAFormattingError) {
    foundation::Error error;
    EXPECT_EQ(RegularExpression::create("(", 0, &error), nullptr);
    EXPECT_EQ(error.domain, foundation::NSCocoaErrorDomain);
    EXPECT_EQ(error.code, foundation::NSFormattingError);
    EXPECT_EQ(error.userInfo.at("NSInvalidValue"), foundation::Value("("));
}

TEST(RegularExpression, RunawayBacktrackingStopsWithAnError) {
    // The nested repeats can split 40 letters in 2^39 ways, and with no b to find, an unbounded
    // search would try them all.
    auto expression = RegularExpression::create("(a+)+b", 0, nullptr);
    ASSERT_TRUE(expression);
    foundation::Error error;
    const double started = vedtest::threadCpuSeconds();
    EXPECT_EQ(expression->rangeOfFirstMatch(std::string(40, 'a'), &error), std::nullopt);
    // CPU time of this thread is measured so that a busy machine does not fail the test.
    EXPECT_LT(vedtest::threadCpuSeconds() - started, 1.0);
    EXPECT_EQ(error.domain, foundation::kRegularExpressionMatchErrorDomain);
    // The same expression still matches where it can.
    EXPECT_EQ(expression->rangeOfFirstMatch("xaab", &error), (Range{1, 3}));
}

}  // namespace
}  // namespace vedtest
