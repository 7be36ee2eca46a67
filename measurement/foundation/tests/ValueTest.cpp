/*
 * Covers the typed value that holds an integer, a double or a string, and the user attribute that
 * combines such a value with an origin, a name and a time. An attribute is validated when it is
 * made and can then be turned into an upload message, which the tests encode and have protoc
 * decode, so the bytes are judged independently of the code that wrote them. The message classes
 * are looked up by name at run time, so they must be registered before a message is requested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "measurement/foundation/DAVUserAttribute.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "measurement/foundation/tests/UploadMessages.h"

namespace vedtest::measurement {
namespace {

// Text of `count` code points of two bytes each (é).
std::string codePoints(size_t count) { return repeated("\xC3\xA9", count); }

class ValueTest : public MeasurementFixture {};

TEST_F(ValueTest, ObjectsBecomeValuesOfTheirKind) {
    // Booleans and unsigned numbers have no kind of their own: true becomes the integer 1 and an
    // unsigned 7 a signed 7.
    struct Case {
        foundation::Value object;
        int64_t kind;
        foundation::Value contents;
    } cases[] = {
        {foundation::Value(true), kDAVValueTypeInt64, foundation::Value(int64_t(1))},
        {foundation::Value(1.5), kDAVValueTypeDouble, foundation::Value(1.5)},
        {foundation::Value(3), kDAVValueTypeInt64, foundation::Value(int64_t(3))},
        {foundation::Value(uint64_t(7)), kDAVValueTypeInt64, foundation::Value(int64_t(7))},
        {foundation::Value("text"), kDAVValueTypeString, foundation::Value("text")},
    };
    for (const auto& c : cases) {
        auto value = DAVValue::valueFromObject(c.object);
        ASSERT_TRUE(value) << c.object.description();
        EXPECT_EQ(value->valueType(), c.kind) << c.object.description();
        EXPECT_EQ(value->value(), c.contents) << c.object.description();
    }
    auto existing = DAVValue::initWithString("kept");
    // Compares pointers, so a copy with equal contents would fail.
    EXPECT_EQ(DAVValue::valueFromObject(DAVValueObject(existing)), existing) << "the very same object";

    const foundation::Value date(foundation::Date(12.5));
    // Two kinds of refusal with separate codes: a date is an unsupported type and logs 35001, a
    // null object logs 35000. Both give a null result.
    EXPECT_EQ(DAVValue::valueFromObject(date), nullptr);
    EXPECT_EQ(DAVValue::valueFromObject(foundation::Value()), nullptr);
    settle();
    auto unsupported = log_.entriesWithCode("I-ZUD035001");
    ASSERT_EQ(unsupported.size(), 1u);
    EXPECT_THAT(unsupported[0].message, testing::StartsWith("Cannot create Value type with unsupported value. The "
                                                            "Value has to be NSNumber or NSString. Value: "));
    EXPECT_THAT(unsupported[0].message, testing::EndsWith(date.description()));
    EXPECT_EQ(logged("I-ZUD035000"), 1u);
}

// A getter for another kind answers zero or nothing instead of converting, so the integer 1 read
// as a double gives 0, not 1.0.
TEST_F(ValueTest, KindsNeverConvertAndEqualityNeedsTheSameKind) {
    auto integer = DAVValue::initWithInt64(1), real = DAVValue::initWithDouble(1.0),
         text = DAVValue::initWithString("1");
    EXPECT_EQ(integer->doubleValue(), 0);
    EXPECT_EQ(real->int64Value(), 0);
    EXPECT_EQ(integer->stringValue(), std::nullopt);
    EXPECT_EQ(text->int64Value(), 0);
    EXPECT_EQ(text->description(), "1");
    EXPECT_FALSE(integer->isEqual(*real));
    EXPECT_FALSE(integer->isEqual(*text));

    auto five = DAVValue::initWithInt64(5), otherFive = DAVValue::initWithInt64(5);
    EXPECT_TRUE(five->isEqual(*otherFive));
    // Equal values must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(five->hash(), otherFive->hash());
    for (const auto& value : {five, real, text}) {
        auto copy = value->copy();
        // Different pointers with equal contents: copy() makes a new object.
        EXPECT_NE(copy, value);
        EXPECT_TRUE(copy->isEqual(*value));
        EXPECT_EQ(copy->valueType(), value->valueType());
    }
}

class UserAttributeTest : public MeasurementFixture {
protected:
    // Registers the message classes for the length of each test. Without them protoUserAttribute()
    // returns null.
    ScopedUploadMessageClasses messages_;
};

// Names may have 24 characters but not 25, and the limit for string values depends on the name:
// 256 code points for "_id" and 36 for "_fot". A refused attribute comes back as null.
TEST_F(UserAttributeTest, NamesAndValuesFollowTheInternalRules) {
    struct Case {
        std::string name;
        DAVValueRef value;
        bool made;
    } cases[] = {
        {"_id", DAVValue::initWithString(codePoints(256)), true},
        {"_id", DAVValue::initWithString(codePoints(257)), false},
        {"_fot", DAVValue::initWithString(codePoints(36)), true},
        {"_fot", DAVValue::initWithString(codePoints(37)), false},
        {"_fot", DAVValue::initWithString(""), false},
        {"_fot", DAVValue::initWithInt64(-3), true},
        {"_fot", nullptr, false},
        {std::string(24, 'a'), DAVValue::initWithInt64(1), true},
        {std::string(25, 'a'), DAVValue::initWithInt64(1), false},
        {"a-b", DAVValue::initWithInt64(1), false},
        {"", DAVValue::initWithInt64(1), false},
    };
    for (const auto& c : cases) {
        auto attribute = DAVUserAttribute::initWithOrigin("app", c.name, c.value, 1);
        EXPECT_EQ(attribute != nullptr, c.made) << c.name << " " << (c.value ? c.value->description() : "nil");
        if (attribute) {
            EXPECT_EQ(attribute->value(), c.value) << "kept by reference";
        }
    }
    EXPECT_FALSE(DAVUserAttribute::initWithOrigin("app", "_fot", DAVValue::initWithInt64(1), 1)->isPublic());
    EXPECT_TRUE(DAVUserAttribute::initWithOrigin("app", "color", DAVValue::initWithInt64(1), 1)->isPublic());
    // Uses the constructor because initWithOrigin refuses an empty name. Such an attribute counts
    // as not public, like one whose name starts with an underscore.
    EXPECT_FALSE(DAVUserAttribute("app", "", DAVValue::initWithInt64(1), 1).isPublic());
}

TEST_F(UserAttributeTest, TheUploadMessageHoldsTheNameTheValueOfItsKindAndMilliseconds) {
    // Seconds become whole milliseconds with the rest cut off: 12.3456 s is 12345.6 ms and is
    // stored as 12345.
    auto integer = DAVUserAttribute::initWithOrigin("app", "_lte", DAVValue::initWithInt64(42), 12.3456);
    auto message = integer->protoUserAttribute();
    ASSERT_TRUE(message);
    EXPECT_EQ(decodedRaw(*message->protoBuffer(), temporaryPath()), "1: 12345\n2: \"_lte\"\n4: 42\n");

    // A negative time, -1500 ms, is encoded in two's complement. Raw decoding shows it unsigned,
    // as 2^64 - 1500 = 18446744073709550116.
    auto text = DAVUserAttribute::initWithOrigin("app", "_ln", DAVValue::initWithString("promo"), -1.5);
    EXPECT_EQ(decodedRaw(*text->protoUserAttribute()->protoBuffer(), temporaryPath()),
              "1: 18446744073709550116\n2: \"_ln\"\n3: \"promo\"\n");
    auto real = DAVUserAttribute::initWithOrigin("app", "_x", DAVValue::initWithDouble(0.5), NAN);
    auto realMessage = real->protoUserAttribute();
    // The numbers here are field positions counted from zero, not tags: position 0 is the time
    // that protoc prints as tag 1.
    EXPECT_EQ(NANOGetInt64(realMessage, 0), 0) << "a time that is no number";
    EXPECT_EQ(NANOGetDouble(realMessage, 5), 0.5);
    EXPECT_FALSE(NANOHasField(realMessage, 4)) << "the float is never written";
}

// Runs without the fixture, so no message class is registered, and the result must be null rather
// than a crash.
TEST(UserAttributeWithoutMessages, AnswersNoMessage) {
    DAVUserAttribute attribute("app", "_lte", DAVValue::initWithInt64(1), 1);
    EXPECT_EQ(attribute.protoUserAttribute(), nullptr);
}

}  // namespace
}  // namespace vedtest::measurement
