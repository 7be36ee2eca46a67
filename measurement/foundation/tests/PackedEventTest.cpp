/*
 * Packs an event, unpacks it and compares the two field by field. An event whose parameters are
 * all DAVValues with contents matching their type is packed and comes back as a new, equal object.
 * Any of the mismatched parameters tried here makes the packed event hold on to the original,
 * which unpack() then returns itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVPackedEvent.h"
#include "measurement/foundation/tests/MeasurementFixture.h"

namespace vedtest::measurement {
namespace {

using foundation::Dictionary;
using foundation::Value;

// Wraps the number as a DAVValue object, the form that can be packed; a bare Value can't, as the
// last test shows.
Value davDouble(double number) { return DAVValueObject(DAVValue::initWithDouble(number)); }
Value davInteger(int64_t number) { return DAVValueObject(DAVValue::initWithInt64(number)); }
Value davString(std::string text) { return DAVValueObject(DAVValue::initWithString(std::move(text))); }

// Compares bytes because == would call NaN unequal to itself and -0.0 equal to 0.0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Kind, contents (a double bit for bit) and the kind of the contents, of every parameter.
void expectSameParameters(const Dictionary& actual, const Dictionary& expected) {
    // Equal sizes, together with finding each expected key below, prove that neither side has an
    // extra key. A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [key, parameter] : expected) {
        ASSERT_TRUE(actual.count(key)) << key;
        auto want = DAVValueFromObject(parameter), got = DAVValueFromObject(actual.at(key));
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(got->valueType(), want->valueType()) << key;
        // Checked besides the type, since a DAVValue can claim one type and hold contents of
        // another.
        EXPECT_EQ(got->value().kind(), want->value().kind()) << key;
        if (want->isDouble()) {
            EXPECT_TRUE(sameBits(got->doubleValue(), want->doubleValue())) << key;
        } else {
            EXPECT_TRUE(got->isEqual(*want)) << key;
        }
    }
}

class PackedEventTest : public MeasurementFixture {};

TEST_F(PackedEventTest, UnpackingGivesBackEveryFieldExactly) {
    // The values are chosen to break a careless packing: a NaN with a payload, the smallest
    // denormal, an empty string, a string with a zero byte inside its 11 bytes, and one of 300
    // characters, more than a one-byte length can count.
    struct Case {
        const char* what;
        double timestamp;
        double previousTimestamp;
        Dictionary parameters;
    } cases[] = {
        {"only the origin", 1'700'000'000.123456789, 0, {{"_o", davString("app")}}},
        {"the three kinds at their limits",
         1e-300,
         1'699'999'999.5,
         {{"_o", davString("auto")},
          {"big", davInteger(std::numeric_limits<int64_t>::max())},
          {"small", davInteger(std::numeric_limits<int64_t>::min())},
          {"negative_zero", davDouble(-0.0)},
          {"not_a_number", davDouble(std::nan("7"))},
          {"tiny", davDouble(std::numeric_limits<double>::denorm_min())},
          {"empty", davString("")},
          {"text", davString(std::string("caf\xC3\xA9 \0 nul", 11))},
          {"long", davString(std::string(300, 'x'))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto event = std::make_shared<DAVEvent>("auto", "level_up", c.timestamp, c.previousTimestamp, c.parameters);
        DAVPackedEvent packed(event);
        EXPECT_TRUE(packed.isPackedForTesting());
        auto unpacked = packed.unpack();
        ASSERT_TRUE(unpacked);
        // A different pointer shows that the event was rebuilt and not just kept.
        EXPECT_NE(unpacked, event);
        // In the first case the _o parameter says "app" while the event's origin is "auto". Both
        // must come back as given, neither derived from the other.
        EXPECT_EQ(unpacked->origin(), "auto");
        EXPECT_EQ(unpacked->name(), "level_up");
        EXPECT_TRUE(sameBits(unpacked->timestamp(), c.timestamp));
        EXPECT_TRUE(sameBits(unpacked->previousTimestamp(), c.previousTimestamp));
        expectSameParameters(unpacked->parameters(), c.parameters);
        // Unpacked twice: two equal events, neither sharing the other's values.
        auto again = packed.unpack();
        EXPECT_NE(again, unpacked);
        expectSameParameters(again->parameters(), c.parameters);
    }
}

TEST_F(PackedEventTest, AnEventWithAParameterThatIsNoPlainMeasurementValueIsKeptWhole) {
    // Packing these by their declared type would change them: 1.5 marked as int64 could only come
    // back as a whole number, and a plain value would return as a DAVValue.
    struct Case {
        const char* what;
        Value parameter;
    } cases[] = {
        {"a plain string", Value("screen")},
        {"a plain number", Value(int64_t(3))},
        {"an integer value holding a real",
         DAVValueObject(DAVValue::initWithValueType(kDAVValueTypeInt64, Value(1.5)))},
        {"a string value holding a number", DAVValueObject(DAVValue::initWithValueType(kDAVValueTypeString, Value(2)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The _o parameter alone could be packed; one unsuitable parameter is enough to keep the
        // whole event.
        auto event = std::make_shared<DAVEvent>("app", "screen_view", 10, 0,
                                                Dictionary{{"_o", davString("app")}, {"_sc", c.parameter}});
        DAVPackedEvent packed(event);
        EXPECT_FALSE(packed.isPackedForTesting());
        // Compares pointers: the very same event is returned.
        EXPECT_EQ(packed.unpack(), event);
    }
    // A null event is accepted and gives null back.
    EXPECT_EQ(DAVPackedEvent(nullptr).unpack(), nullptr);
}

}  // namespace
}  // namespace vedtest::measurement
