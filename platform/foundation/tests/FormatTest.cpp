/*
 * Compares the output of a printf-like formatter with expected text, including %@, which prints an
 * object's description. The arguments are formatted while the table is built, and the loop only
 * compares. Null pointers, wrong argument counts and unknown conversions all have a fixed result
 * here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/foundation/Format.h"

using foundation::format;
using foundation::Value;

namespace {
// Stands for a type known to the formatter only by its description() method.
struct Described {
    std::string description() const { return "<Described>"; }
};
}  // namespace

TEST(Format, Conversions) {
    const char* nullText = nullptr;
    std::shared_ptr<Described> absent;
    std::optional<std::string> none;
    struct Case {
        std::string actual;
        const char* expected;
    };
    // The conversion decides the width: 0x100000005 is 2^32 + 5, so %d keeps the low 32 bits and
    // prints 5, while %ld prints 4294967301. A missing argument prints nothing, a surplus one is
    // ignored, and an unknown conversion is copied as it stands.
    const Case cases[] = {
        {format("I-IID%06ld", 3004L), "I-IID003004"},
        {format("%.2f", 3.14159), "3.14"},
        {format("%d%%", 50), "50%"},
        {format("%s|%@|%@|%@", nullText, absent, none, nullptr), "(null)|(null)|(null)|(null)"},
        {format("%d", int64_t(0x100000005)), "5"},
        {format("%ld", int64_t(0x100000005)), "4294967301"},
        {format("%d", -1), "-1"},
        {format("%u", -1), "4294967295"},
        {format("%llu", uint64_t(UINT64_MAX)), "18446744073709551615"},
        {format("%lld", uint64_t(UINT64_MAX)), "-1"},
        {format("%x|%X|%o|%#x", 255, 255, 8, 255), "ff|FF|10|0xff"},
        {format("%5d|%-5d|%+d", 42, 42, 42), "   42|42   |+42"},
        {format("%c%c", 'o', 'k'), "ok"},
        {format("%e|%g", 12345.678, 0.0001), "1.234568e+04|0.0001"},
        {format("%@ and %@", std::string("text"), Value(7)), "text and 7"},
        {format("%@", Value(foundation::Array{1})), "(\n    1\n)"},
        {format("%@", std::make_shared<Described>()), "<Described>"},
        {format("%@", foundation::Error("D", 3)),
         "Error Domain=D Code=3 \"The operation couldn\u2019t be completed. (D error 3.)\""},
        {format("%s", "\u00e9t\u00e9"), "\u00e9t\u00e9"},
        {format("%-4s|%.2s", "ab", "abcdef"), "ab  |ab"},
        {format("%p", static_cast<const void*>(nullptr)), "0x0"},
        {format("missing %d and %@", 1), "missing 1 and "},
        {format("surplus", 1, 2), "surplus"},
        {format("unknown %y and trailing %"), "unknown %y and trailing %"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}
