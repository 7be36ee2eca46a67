/*
 * Checks the rules for names, values, origins and currency codes by running a table of subjects
 * through the validator's static methods. A row pairs a check and a subject with the expected
 * failure and the log entry it should leave, and one loop runs all the rows. The form of the
 * subject matters: names, origins and screen values are plain strings, while parameter and user
 * property values are DAVValue objects wrapped in a Value. The closing test covers the two helpers
 * behind the message prefixes and the reserved name prefixes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "measurement/foundation/tests/ParameterText.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using V = DAVDataTypeValidator;
using Failure = DAVValidationFailureCode;
using Check = bool (*)(const Value&, Failure*);

// Wraps a DAVValue in the Value that the checks accept. The wrapping is part of what is tested: a
// bare string given as a conditional user property value fails with the wrong-type code.
Value value(DAVValueRef made) { return DAVValueObject(std::move(made)); }

// One code point, but four bytes in UTF-8 and two units in UTF-16. A hundred of them pass a limit
// of 100, which shows that lengths are counted in code points: counting units would give 200, and
// bytes 400.
const std::string kMathBoldA = "\xF0\x9D\x90\x80";  // U+1D400, a letter outside the BMP

// The validator also takes the property's name, because the permitted length depends on it. This
// wrapper fixes the name to "_fot", whose values may have 36 code points, and gives the call the
// signature the table needs.
bool userPropertyValue(const Value& subject, Failure* failure) {
    return V::isValidInternalUserAttributeValue(subject, "_fot", failure);
}
// The same check under the name "_id", which allows far longer values: 256 characters pass and 257
// fail.
bool userIDValue(const Value& subject, Failure* failure) {
    return V::isValidInternalUserAttributeValue(subject, "_id", failure);
}
// Calls the general string check with an explicit lower bound. It provides the table's one
// too-short case: "ab" has two characters where three are required. The type passed in decides how
// the message begins, here with "Event parameter name".
bool threeToFive(const Value& subject, Failure* failure) {
    return V::isValidString(subject, 3, 5, DAVValidationStringTypeEventParameterName, failure);
}
// Uses a type number with no name of its own, so the message must fall back to "Object". The
// subject "a-" is well within the limit of 10, which leaves the hyphen as the reason for the
// refusal.
bool unknownType(const Value& subject, Failure* failure) {
    return V::isValidInternalName(subject, 10, DAVValidationStringType(42), failure);
}

// One row of the table: the input first, then the result and the log entry expected from it.
struct Case {
    // Names the row in the failure output, as the loop passes it to SCOPED_TRACE.
    const char* what;
    // A plain function pointer, so the validator's static methods and the wrappers above can stand
    // side by side.
    Check check;
    Value subject;
    Failure failure;      // DAVValidationFailureNone: passes
    // Null does not imply that the subject passes. An empty user property value, the origin "app"
    // and an empty forwarded origin are refused without a log entry, leaving the caller to report
    // them if it wants to.
    const char* code;     // the monitor code logged, or null for none
    // Not to be derived from the failure alone: a too-long event parameter value logs at 4, a
    // too-long conditional user property value at 3. When the code is null this field is not
    // compared.
    int loggerLevel;      // 3 error, 4 warning
    // Only the beginning is compared, so a row may stop before the subject that many messages end
    // with.
    const char* message;  // how the logged message starts
};

class ValidatorTest : public MeasurementFixture {};

// Some rows settle which rule wins when several could apply. "za_campaign" is both a reserved name
// and one with a reserved prefix, and it must be reported as a reserved name, 13006, not as a
// prefix, 13007. Internal checks skip the reserved names, so "session_start" passes there and
// fails as a public event name. A leading underscore is likewise accepted for internal names and
// refused for public ones.
TEST_F(ValidatorTest, EveryRuleAnswersLogsAndReportsItsFailure) {
    // Limits are tested on both sides: 40 accented letters, 80 bytes, pass as an event name and 41
    // fail. An accent written as a separate combining mark is refused, since the mark is not a
    // letter, while the precomposed letter passes. For forwarded origins the ending "+vtm" is
    // taken off before the rest is checked: "a-b+vtm" is reported as "a-b", and "+vtm" alone
    // leaves an empty name, which is logged as missing.
    const Case cases[] = {
        // Names: characters, first letter, lengths in code points.
        {"internal name with _", V::isValidInternalEventName, Value("_s"), DAVValidationFailureNone, nullptr, 0, ""},
        {"public name with _", V::isValidPublicEventName, Value("_s"), DAVValidationFailureInvalidCharacters,
         "I-ZUD013003", 3, "Event name must start with a letter: _s"},
        {"hyphen", V::isValidInternalEventParameterName, Value("a-b"), DAVValidationFailureInvalidCharacters,
         "I-ZUD013002", 3, "Event parameter name must contain only letters, numbers, or underscores: a-b"},
        {"space", V::isValidPublicUserAttributeName, Value("a b"), DAVValidationFailureInvalidCharacters, "I-ZUD013002",
         3, "User property name must contain only letters, numbers, or underscores"},
        {"precomposed accents", V::isValidPublicEventName, Value("\xC3\xA9t\xC3\xA9"), DAVValidationFailureNone,
         nullptr, 0, ""},
        {"combining accents", V::isValidPublicEventName, Value("e\xCC\x81te\xCC\x81"),
         DAVValidationFailureInvalidCharacters, "I-ZUD013002", 3, "Event name must contain only"},
        {"letter outside the BMP", V::isValidPublicEventName, Value(kMathBoldA + "x"), DAVValidationFailureNone,
         nullptr, 0, ""},
        {"Arabic-Indic digits", V::isValidPublicEventParameterName, Value("n\xD9\xA3\xD9\xA4"),
         DAVValidationFailureNone, nullptr, 0, ""},
        {"40 code points", V::isValidPublicEventName, Value(repeated("\xC3\xA9", 40)), DAVValidationFailureNone,
         nullptr, 0, ""},
        {"41 code points", V::isValidPublicEventName, Value(repeated("\xC3\xA9", 41)), DAVValidationFailureTooLong,
         "I-ZUD013000", 3, "Event name is too long. The maximum supported length is 40: "},
        {"nil name", V::isValidInternalEventName, Value(), DAVValidationFailureMissing, "I-ZUD013001", 3,
         "Event name is required and can't be nil"},
        {"empty name", V::isValidInternalUserAttributeName, Value(""), DAVValidationFailureMissing, "I-ZUD013001", 3,
         "User property name is required and can't be empty"},
        {"number as name", V::isValidInternalEventName, Value(7), DAVValidationFailureWrongType, "I-ZUD013000", 3,
         "Event name must be of type NSString: 7"},
        {"too short", threeToFive, Value("ab"), DAVValidationFailureTooShort, "I-ZUD013000", 3,
         "Event parameter name is too short. The minimum supported length is 3: ab"},
        {"unknown type", unknownType, Value("a-"), DAVValidationFailureInvalidCharacters, "I-ZUD013002", 3,
         "Object must contain only"},
        // Reserved names: the table before the prefix.
        {"session_start", V::isValidPublicEventName, Value("session_start"), DAVValidationFailureReserved,
         "I-ZUD013006", 3, "Event name is reserved. Ignoring event: session_start"},
        {"first_open", V::isValidPublicEventName, Value("first_open"), DAVValidationFailureReserved, "I-ZUD013006", 3,
         "Event name is reserved"},
        {"reserved and prefixed", V::isValidPublicEventName, Value("za_campaign"), DAVValidationFailureReserved,
         "I-ZUD013006", 3, "Event name is reserved"},
        {"vediriri_", V::isValidPublicEventName, Value("vediriri_x"), DAVValidationFailureReserved, "I-ZUD013007", 3,
         "Event name uses reserved prefix. Ignoring event: vediriri_x"},
        {"vazuru_", V::isValidPublicEventName, Value("vazuru_x"), DAVValidationFailureReserved, "I-ZUD013007", 3,
         "Event name uses reserved prefix"},
        {"za_", V::isValidPublicEventName, Value("za_x"), DAVValidationFailureReserved, "I-ZUD013007", 3,
         "Event name uses reserved prefix"},
        {"parameter prefix", V::isValidPublicEventParameterName, Value("za_x"), DAVValidationFailureReserved,
         "I-ZUD013008", 3, "Parameter name uses reserved prefix. Ignoring parameter: za_x"},
        {"user_id", V::isValidPublicUserAttributeName, Value("user_id"), DAVValidationFailureReserved, "I-ZUD013009", 3,
         "User property name is reserved. Ignoring user property: user_id"},
        {"user-property prefix", V::isValidPublicUserAttributeName, Value("vazuru_x"), DAVValidationFailureReserved,
         "I-ZUD013010", 3, "User property name uses reserved prefix. Ignoring user property"},
        {"internal names are not reserved", V::isValidInternalEventName, Value("session_start"),
         DAVValidationFailureNone, nullptr, 0, ""},
        // Values.
        {"100 letters outside the BMP", V::isValidPublicEventParameterValue, text(repeated(kMathBoldA, 100)),
         DAVValidationFailureNone, nullptr, 0, ""},
        {"101 code points", V::isValidPublicEventParameterValue, text(repeated("x", 101)), DAVValidationFailureTooLong,
         "I-ZUD013000", 4, "Event parameter value is too long. The maximum supported length is 100"},
        {"empty public value", V::isValidPublicEventParameterValue, text(""), DAVValidationFailureNone, nullptr, 0, ""},
        {"256 internal", V::isValidInternalEventParameterValue, text(repeated("x", 256)), DAVValidationFailureNone,
         nullptr, 0, ""},
        {"empty user-property value", V::isValidPublicUserAttributeValue, text(""), DAVValidationFailureMissing,
         nullptr, 0, ""},
        {"36 code points", userPropertyValue, text(repeated("\xC3\xA9", 36)), DAVValidationFailureNone, nullptr, 0, ""},
        {"37 code points", userPropertyValue, text(repeated("\xC3\xA9", 37)), DAVValidationFailureTooLong,
         "I-ZUD013000", 4, "User property value is too long. The maximum supported length is 36"},
        {"_id 256", userIDValue, text(repeated("x", 256)), DAVValidationFailureNone, nullptr, 0, ""},
        {"_id 257", userIDValue, text(repeated("x", 257)), DAVValidationFailureTooLong, "I-ZUD013000", 4,
         "User property value is too long. The maximum supported length is 256"},
        {"a number value", V::isValidPublicUserAttributeValue, value(DAVValue::initWithDouble(-1)),
         DAVValidationFailureNone, nullptr, 0, ""},
        {"nil value", V::isValidPublicEventParameterValue, Value(), DAVValidationFailureMissing, "I-ZUD013004", 4,
         "Event parameter value cannot be nil"},
        {"plain string value", V::isValidConditionalUserPropertyValue, Value("x"), DAVValidationFailureWrongType,
         "I-ZUD013005", 4, "Conditional user property value must be a DAVValue instance. value: NSString"},
        {"conditional value too long", V::isValidConditionalUserPropertyValue, text(repeated("x", 37)),
         DAVValidationFailureTooLong, "I-ZUD013000", 3, "Conditional user property value is too long"},
        {"conditional origin", V::isValidConditionalUserPropertyOrigin, Value("a.b"),
         DAVValidationFailureInvalidCharacters, "I-ZUD013002", 3, "Conditional user property origin must contain"},
        {"conditional name", V::isValidConditionalUserPropertyName, Value(std::string(25, 'n')),
         DAVValidationFailureTooLong, "I-ZUD013000", 3, "Conditional user property name is too long"},
        // Screen values are plain strings.
        {"screen value as a DAVValue", V::isValidScreenParameterValue, text("Home"), DAVValidationFailureWrongType,
         "I-ZUD013000", 3, "Screen parameter value must be of type NSString"},
        {"empty screen name", V::isValidScreenParameterValue, Value(""), DAVValidationFailureMissing, "I-ZUD013001", 3,
         "Screen parameter value is required and can't be empty"},
        {"screen name", V::isValidScreenParameterValue, Value("Home"), DAVValidationFailureNone, nullptr, 0, ""},
        // Origins.
        {"app forwarded", V::isValidForwardedEventOrigin, Value("app"), DAVValidationFailureNotForwardedOrigin, nullptr,
         0, ""},
        {"empty forwarded", V::isValidForwardedEventOrigin, Value(""), DAVValidationFailureMissing, nullptr, 0, ""},
        {"+vtm alone", V::isValidForwardedEventOrigin, Value("+vtm"), DAVValidationFailureMissing, "I-ZUD013001", 3,
         "Event origin is required and can't be empty"},
        {"a-b+vtm", V::isValidForwardedEventOrigin, Value("a-b+vtm"), DAVValidationFailureInvalidCharacters,
         "I-ZUD013002", 3, "Event origin must contain only letters, numbers, or underscores: a-b"},
        {"x+vtm", V::isValidForwardedEventOrigin, Value("x+vtm"), DAVValidationFailureNone, nullptr, 0, ""},
        {"app internal", V::isValidInternalEventOrigin, Value("app"), DAVValidationFailureNone, nullptr, 0, ""},
        {"33 characters", V::isValidInternalEventOrigin, Value(std::string(33, 'o')), DAVValidationFailureTooLong,
         "I-ZUD013000", 3, "Event origin is too long. The maximum supported length is 32"},
        // Currency codes and numbers.
        {"USD", V::isValidCurrencyCode, text("USD"), DAVValidationFailureNone, nullptr, 0, ""},
        {"usd", V::isValidCurrencyCode, text("usd"), DAVValidationFailureNone, nullptr, 0, ""},
        {"US1", V::isValidCurrencyCode, text("US1"), DAVValidationFailureNotCurrencyCode, "I-ZUD013012", 4,
         "Event parameter value must contain a 3-letter ISO_4217 currency code. value: US1"},
        {"EURO", V::isValidCurrencyCode, text("EURO"), DAVValidationFailureNotCurrencyCode, "I-ZUD013012", 4,
         "Event parameter value must contain a 3-letter"},
        {"int64 currency", V::isValidCurrencyCode, value(DAVValue::initWithInt64(840)),
         DAVValidationFailureNotCurrencyCode, "I-ZUD013012", 4, "Event parameter value must contain a 3-letter"},
        {"nil currency", V::isValidCurrencyCode, Value(), DAVValidationFailureMissing, "I-ZUD013004", 4,
         "Event parameter value cannot be nil"},
        {"0", V::isValidNumericValue, value(DAVValue::initWithInt64(0)), DAVValidationFailureNone, nullptr, 0, ""},
        {"9.99", V::isValidNumericValue, value(DAVValue::initWithDouble(9.99)), DAVValidationFailureNone, nullptr, 0,
         ""},
        {"string number", V::isValidNumericValue, text("9.99"), DAVValidationFailureNotNumeric, "I-ZUD013011", 4,
         "Event parameter value must be specified with a numeric type. value: 9.99"},
    };
    // Each row is checked twice, with and without a place for the failure code, and both calls
    // must agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry count below is exact, so entries from the previous row have to go.
        log_.clear();
        // Starts at a value that no row expects. A check that returned true without storing
        // DAVValidationFailureNone would therefore be caught.
        Failure failure = Failure(-1);
        EXPECT_EQ(c.check(c.subject, &failure), c.failure == DAVValidationFailureNone);
        EXPECT_EQ(failure, c.failure);
        // The failure pointer is optional. Passing null must change neither the answer nor the
        // logging.
        EXPECT_EQ(c.check(c.subject, nullptr), c.failure == DAVValidationFailureNone) << "without a failure pointer";
        // Comes before the log is read, because the entries of both calls have to be in it by
        // then.
        settle();
        auto entries = log_.entries();
        // Keeps just the entries with the measurement code prefix, so that unrelated logging
        // cannot upset the count.
        std::erase_if(entries,
                      [](const utilities::LoggedEntry& entry) { return !entry.messageCode.starts_with("I-ZUD"); });
        // A row without a code demands silence, and the jump to the next row also avoids indexing
        // an empty list.
        if (!c.code) {
            EXPECT_THAT(entries, testing::IsEmpty());
            continue;
        }
        // An assertion, not an expectation, because entry 0 is read next. Two entries stand for
        // two calls: fewer would mean that logging depends on the failure pointer.
        ASSERT_EQ(entries.size(), 2u);  // once per call
        EXPECT_EQ(entries[0].messageCode, c.code);
        EXPECT_EQ(entries[0].level, c.loggerLevel);
        EXPECT_THAT(entries[0].message, testing::StartsWith(c.message));
    }
}

// Tests the helpers directly, including inputs that the table does not reach.
TEST_F(ValidatorTest, MessagePrefixesAndReservedPrefixes) {
    EXPECT_EQ(DAVPrependStringTypeName(DAVValidationStringTypeUserPropertyValue, " x"), "User property value x");
    // Type numbers beyond either end, 10 and -1, get the generic word, so an unexpected number
    // still yields a readable message.
    EXPECT_EQ(DAVPrependStringTypeName(DAVValidationStringType(10), ""), "Object");
    EXPECT_EQ(DAVPrependStringTypeName(DAVValidationStringType(-1), ""), "Object");
    // The prefix on its own is enough to match. The comparison respects case, so "Za_x" is
    // allowed, and the underscore belongs to the prefix, so "vediriri" without it is allowed too.
    EXPECT_TRUE(V::hasReservedPrefixes("za_"));
    EXPECT_FALSE(V::hasReservedPrefixes("Za_x"));
    EXPECT_FALSE(V::hasReservedPrefixes("vediriri"));
}

}  // namespace
}  // namespace vedtest::measurement
