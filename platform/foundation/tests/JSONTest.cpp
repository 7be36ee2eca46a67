/*
 * Checks that a Value written as JSON text and read back keeps its kind and its exact number, and
 * that text or values without a valid counterpart fail with a filled-in Error. One shared document
 * drives the round trip, while tables of small texts and values drive the reading, refusal and
 * writing cases. Read failures carry code 3840 and write failures 3851, both in the Cocoa error
 * domain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

using foundation::Array;
using foundation::Data;
using foundation::Date;
using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

namespace {

const Value& sampleDocument() {
    // Built once on first use and handed out by reference. The entries sit where kinds could blur:
    // 1.0 must come back as a real and not as the integer 1, and 2^63 is one past the largest
    // int64_t, so it fits only the unsigned form.
    static const Value document(Dictionary{
        {"bool", Value(true)},
        {"false", Value(false)},
        {"negative", Value(-1)},
        {"min", Value(std::numeric_limits<int64_t>::min())},
        {"max", Value(std::numeric_limits<int64_t>::max())},
        {"unsignedMax", Value(std::numeric_limits<uint64_t>::max())},
        {"unsignedBig", Value(uint64_t(1) << 63)},
        {"real", Value(0.1)},
        {"integralReal", Value(1.0)},
        {"hugeReal", Value(1e300)},
        {"string", Value("h\u00e9llo \"q\" \\ \n\t\x01 \xF0\x9F\x98\x80")},
        {"empty", Value("")},
        {"null", Value()},
        {"array", Value(Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{})})},
        {"nested", Value(Dictionary{{"k", Value(Array{Value(2.5)})}})},
    });
    return document;
}

}  // namespace

TEST(JSON, RoundTripKeepsKindsApart) {
    for (bool pretty : {false, true}) {
        Error error;
        auto text = sampleDocument().toJSON({.prettyPrinted = pretty}, &error);
        ASSERT_TRUE(text) << error.description();
        auto back = Value::fromJSON(*text, &error);
        ASSERT_TRUE(back) << error.description() << "\n" << *text;
        EXPECT_EQ(*back, sampleDocument()) << *text;
    }
}

TEST(JSON, ReadsIntegersExactlyAndNumbersByForm) {
    struct Case {
        const char* text;
        Value expected;
    };
    // A number with a fraction or exponent reads as a real, one without as an integer, so 1e2
    // gives 100.0 and not the integer 100. 9223372036854775808 is past the int64_t range and comes
    // back unsigned. When a key repeats, the last value wins.
    const Case cases[] = {
        {"[-1]", Value(Array{Value(-1)})},
        {"[0]", Value(Array{Value(0)})},
        {"[9223372036854775807]", Value(Array{Value(std::numeric_limits<int64_t>::max())})},
        {"[-9223372036854775808]", Value(Array{Value(std::numeric_limits<int64_t>::min())})},
        {"[9223372036854775808]", Value(Array{Value(uint64_t(1) << 63)})},
        {"[18446744073709551615]", Value(Array{Value(std::numeric_limits<uint64_t>::max())})},
        {"[1.0, 1e2, true]", Value(Array{Value(1.0), Value(100.0), Value(true)})},
        {"{\"a\":1,\"a\":2}", Value(Dictionary{{"a", Value(2)}})},
    };
    for (const auto& c : cases) {
        auto value = Value::fromJSON(std::string_view(c.text));
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(*value, c.expected) << c.text;
    }
}

TEST(JSON, FragmentsOnlyWhenAllowed) {
    Error error;
    EXPECT_FALSE(Value::fromJSON(std::string_view("5"), &error));
    EXPECT_EQ(error.code, 3840);
    // The third argument admits a scalar at the top level; without it the same "5" was refused
    // above.
    EXPECT_EQ(Value::fromJSON(std::string_view("5"), nullptr, true), Value(5));
    EXPECT_EQ(Value::fromJSON(std::string_view("\"s\""), nullptr, true), Value("s"));
    EXPECT_EQ(Value::fromJSON(std::string_view("null"), nullptr, true), Value());
}

TEST(JSON, MalformedInputGivesReadError) {
    // 1e999 follows the JSON grammar but is too large for a double, so it must be an error and not
    // infinity. The 100,000 open brackets must end in an error as well, not in an exhausted stack.
    const std::string inputs[] = {
        "",
        "{",
        "{\"a\":",
        "[1,]",
        "[1] x",
        "{'a':1}",
        "[tru]",
        "[1e999]",
        "[\"\xC3\x28\"]",      // invalid UTF-8 inside a string
        "[\"\xED\xA0\x80\"]",  // an encoded surrogate
        "\xFF[1]",
        "[\"unterminated]",
        std::string(100000, '['),  // nesting far too deep
    };
    for (const auto& input : inputs) {
        Error error;
        EXPECT_FALSE(Value::fromJSON(input, &error)) << input.substr(0, 20);
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, 3840);
        EXPECT_TRUE(error.userInfo.count("NSDebugDescription"));
    }
    EXPECT_FALSE(Value::fromJSON(Data{'[', '1'}));
}

TEST(JSON, WritingValuesWithoutJSONFormFails) {
    // Each offending value sits inside an array or dictionary, so a failure cannot be blamed on a
    // scalar root. The reasons are a kind JSON lacks, a number it cannot spell, and bytes that are
    // not UTF-8, as a value and as a key.
    const Value values[] = {
        Value(Array{Value(Data{1})}),
        Value(Dictionary{{"d", Value(Date(0))}}),
        Value(Array{Value::object(std::make_shared<int>(1))}),
        Value(Array{Value(std::nan(""))}),
        Value(Array{Value(INFINITY)}),
        Value(Array{Value("\xC3\x28")}),
        Value(Dictionary{{"\xFF", Value(1)}}),
    };
    for (const auto& value : values) {
        Error error;
        EXPECT_FALSE(value.toJSON({}, &error)) << value.description();
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, 3851);
    }
}

TEST(JSON, WrittenForms) {
    Value value(Dictionary{{"a", Value(Array{Value(1), Value(2.0)})}, {"b", Value(Dictionary{})}});
    // 2.0 keeps its fraction in the text, or it would read back as an integer.
    EXPECT_EQ(value.toJSON(), "{\"a\":[1,2.0],\"b\":{}}");
    EXPECT_EQ(value.toJSON({.prettyPrinted = true}), "{\n  \"a\" : [\n    1,\n    2.0\n  ],\n  \"b\" : {}\n}");
}
