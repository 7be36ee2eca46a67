/*
 * Pins down how Value converts between number kinds, compares, gives access to its contents and
 * prints itself. The conversion and printing tests walk tables of cases, so a new rule is covered
 * by adding a row. The access test builds one nested dictionary through subscripts and then reads
 * it back, so its later checks depend on the assignments at its start.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

using foundation::Array;
using foundation::Data;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;

TEST(ValueNumbers, ReadingsConvertAsNumberObjectsDo) {
    struct Case {
        Value value;
        bool b;
        int32_t i;
        uint32_t ui;
        int64_t ll;
        uint64_t ull;
        double d;
    };
    // Integers keep their low bits when narrowed: 0x100000005 reads as 5 in 32 bits, and -1 reads
    // as UINT32_MAX unsigned. Doubles are truncated toward zero and clamped instead, so -2.9 gives
    // -2 signed but 0 unsigned, and 1e30 gives each type's maximum. Truth is tested before
    // truncation: 0.25 is true although its integer readings are 0. A string is not parsed, so
    // "12" reads as 0.
    const Case cases[] = {
        {Value(true), true, 1, 1, 1, 1, 1.0},
        {Value(-1), true, -1, UINT32_MAX, -1, UINT64_MAX, -1.0},
        {Value(uint64_t(UINT64_MAX)), true, -1, UINT32_MAX, -1, UINT64_MAX, 18446744073709551615.0},
        {Value(int64_t(0x100000005)), true, 5, 5, 0x100000005, 0x100000005, 4294967301.0},
        {Value(2.9), true, 2, 2, 2, 2, 2.9},
        {Value(-2.9), true, -2, 0, -2, 0, -2.9},
        {Value(0.25), true, 0, 0, 0, 0, 0.25},
        {Value(1e30), true, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, 1e30},
        {Value("12"), false, 0, 0, 0, 0, 0.0},
        {Value(), false, 0, 0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the checks below are shared by all rows.
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.boolValue(), c.b);
        EXPECT_EQ(c.value.intValue(), c.i);
        EXPECT_EQ(c.value.unsignedIntValue(), c.ui);
        EXPECT_EQ(c.value.longLongValue(), c.ll);
        EXPECT_EQ(c.value.unsignedLongLongValue(), c.ull);
        EXPECT_EQ(c.value.doubleValue(), c.d);
    }
}

TEST(ValueNumbers, StrictEqualityKeepsKindsApartWhileNumberEqualityComparesValues) {
    EXPECT_NE(Value(1), Value(1u));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_TRUE(Value(1).isEqualToNumber(Value(1u)));
    EXPECT_TRUE(Value(1).isEqualToNumber(Value(1.0)));
    EXPECT_TRUE(Value(true).isEqualToNumber(Value(1)));
    // Both have the same 64-bit pattern, so comparing raw bits would wrongly call them equal.
    EXPECT_FALSE(Value(-1).isEqualToNumber(Value(uint64_t(UINT64_MAX))));
    EXPECT_FALSE(Value(INT64_MAX).isEqualToNumber(Value(9223372036854775807.0)));  // the double is 2^63
    // 2^63 is a power of two and so exact as a double, which makes this pair truly equal.
    EXPECT_TRUE(Value(uint64_t(1) << 63).isEqualToNumber(Value(9223372036854775808.0)));
    EXPECT_FALSE(Value(1).isEqualToNumber(Value("1")));
}

TEST(ValueAccess, FindSubscriptAndStringOr) {
    Value v;
    // Subscripting a null Value turns it into a dictionary, and the missing "a" is created the
    // same way before "b" is set.
    v["a"]["b"] = 2;
    v["s"] = "text";
    ASSERT_TRUE(v.isDictionary());
    ASSERT_NE(v.find("a"), nullptr);
    EXPECT_EQ(*v.find("a")->find("b"), Value(2));
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(Value(3).find("a"), nullptr);
    EXPECT_EQ(v.find("s")->stringOr("x"), "text");
    EXPECT_EQ(v.find("a")->stringOr("x"), "x");

    Value array(Array{1, 2});
    try {
        array["key"] = 1;
        FAIL() << "no exception";
    } catch (const foundation::Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    }
}

TEST(ValueDescription, PlatformStyle) {
    struct Case {
        Value value;
        const char* expected;
    };
    // A string is printed bare at top level but quoted inside a container unless it is simple:
    // value stays bare, while a.b and the empty string get quotes. Dictionary entries come out
    // sorted by key, data in groups of four bytes, and dates without their fraction of a second.
    const Case cases[] = {
        {Value(true), "1"},
        {Value(-42), "-42"},
        {Value(uint64_t(UINT64_MAX)), "18446744073709551615"},
        {Value(0.1), "0.1"},
        {Value(2.0), "2"},
        {Value("top level is plain"), "top level is plain"},
        {Value(Data{1, 2, 0xab, 0xcd}), "<0102abcd>"},
        {Value(Data{1, 2, 3, 4, 5}), "<01020304 05>"},
        {Value(Date(Date::kTimeIntervalSince1970At2001 + 0.9)), "2001-01-01 00:00:00 +0000"},
        {Value(Array{1, 2}), "(\n    1,\n    2\n)"},
        {Value(Array{}), "(\n)"},
        {Value(Dictionary{}), "{\n}"},
        {Value(Dictionary{{"key", Value("value")}, {"two words", Value("a.b")}, {"e", Value("")}}),
         "{\n    e = \"\";\n    key = value;\n    \"two words\" = \"a.b\";\n}"},
        {Value(Dictionary{{"q", Value("say \"hi\"\n\u00e9")}}), "{\n    q = \"say \\\"hi\\\"\\n\\U00e9\";\n}"},
        {Value(Dictionary{{"a", Value(Dictionary{{"b", Value(Array{Value(1)})}})}}),
         "{\n    a =     {\n        b =         (\n            1\n        );\n    };\n}"},
        {Value(), "<null>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.description(), c.expected);
}
