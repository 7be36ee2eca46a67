/*
 * Checks names and values for events, parameters and user properties in layers. isValidString
 * tests type and length, isValidInternalName adds the character set, isValidPublicName adds the
 * leading letter, and isUnreserved then turns away names kept for internal use. Values go through
 * isValidValue, which measures only strings. The more specific methods further down pick a limit,
 * a string type for the message wording and one of these chains. A chain stops at its first
 * failure, and later layers dereference what earlier ones have established, so the order of the
 * checks matters.
 */
#include "measurement/foundation/DAVDataTypeValidator.h"

#include <algorithm>

#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/foundation/Text.h"

namespace {

using Failure = DAVValidationFailureCode;

constexpr int32_t kCurrencyCodeLength = 3;

// The failure code is optional: a caller that needs only the yes or no may pass null.
void fail(Failure* failureCode, Failure failure) {
    if (failureCode) *failureCode = failure;
}

// Only these two value types get level 4. The rest get 1, including the screen parameter and
// conditional user property values. DAVASLLogger prints 4 as a warning and 1 as an error.
int64_t levelOfType(DAVValidationStringType type) {
    return type == DAVValidationStringTypeEventParameterValue || type == DAVValidationStringTypeUserPropertyValue ? 4
                                                                                                                  : 1;
}

void report(int64_t level, int64_t code, DAVValidationStringType type, std::string_view suffix) {
    DAVMeasurementMonitor()->logWithLevel(level, code, DAVPrependStringTypeName(type, suffix));
}

void report(int64_t level, int64_t code, DAVValidationStringType type, std::string_view suffix,
            const foundation::Value& context) {
    DAVMeasurementMonitor()->logWithLevel(level, code, DAVPrependStringTypeName(type, suffix), context);
}

// Judges a whole code point, so callers decode the UTF-8 text first; tested byte by byte, a
// multi-byte letter would fall apart.
bool isPublicNameCharacter(char32_t c) { return c == U'_' || foundation::isLetter(c) || foundation::isDecimalDigit(c); }

bool isTableKey(const foundation::Dictionary& table, const std::string& name) { return table.count(name) != 0; }

// The reserved-name rules of a public name that passed the public-name check: a name of
// the table (when there is one) fails with `tableCode`, a reserved prefix with `prefixCode`.
bool isUnreserved(const std::string& name, const foundation::Dictionary* table, int64_t tableCode,
                  std::string_view tableMessage, int64_t prefixCode, std::string_view prefixMessage,
                  Failure* failureCode) {
    // A null table leaves only the prefix rule, as for event parameter names, and the table code
    // and message then go unused. The table is asked first, so a name that breaks both rules is
    // logged with the table's code.
    if (table && isTableKey(*table, name)) {
        fail(failureCode, DAVValidationFailureReserved);
        DAVMeasurementMonitor()->logWithLevel(1, tableCode, tableMessage, foundation::Value(name));
        return false;
    }
    if (DAVDataTypeValidator::hasReservedPrefixes(name)) {
        fail(failureCode, DAVValidationFailureReserved);
        DAVMeasurementMonitor()->logWithLevel(1, prefixCode, prefixMessage, foundation::Value(name));
        return false;
    }
    return true;
}

}  // namespace

std::string DAVPrependStringTypeName(DAVValidationStringType type, std::string_view suffix) {
    // Indexed by the numeric value of the type, so the entries must stay in the enum's order, and
    // a new type needs its entry at the matching place.
    static const char* const prefixes[] = {"Event name",
                                           "Event origin",
                                           "Event parameter name",
                                           "Event parameter value",
                                           "User property name",
                                           "User property value",
                                           "Screen parameter value",
                                           "Conditional user property origin",
                                           "Conditional user property name",
                                           "Conditional user property value"};
    std::string text = type >= 0 && type < int64_t(std::size(prefixes)) ? prefixes[type] : "Object";
    // Suffixes bring their own leading space: the first entry with " cannot be nil" reads "Event
    // name cannot be nil".
    return text.append(suffix);
}

bool DAVIsNonNilDAVValue(const foundation::Value& value, DAVValidationStringType type, Failure* failureCode) {
    // Cleared at the start so that a caller reusing one variable does not see the failure of an
    // earlier call after a success.
    fail(failureCode, DAVValidationFailureNone);
    if (value.isNull()) {
        fail(failureCode, DAVValidationFailureMissing);
        report(3, 13004, type, " cannot be nil");
        return false;
    }
    if (!DAVValueFromObject(value)) {
        fail(failureCode, DAVValidationFailureWrongType);
        // Logs the class name of the refused object, not its content, since the type is what was
        // wrong.
        report(3, 13005, type, " must be a DAVValue instance. value", foundation::Value(DAVClassNameOfObject(value)));
        return false;
    }
    return true;
}

// The comparison is exact, so letter case counts.
bool DAVDataTypeValidator::hasReservedPrefixes(std::string_view string) {
    return string.starts_with(kDAVVediririPrefix) || string.starts_with(kDAVVazuruPrefix) ||
           string.starts_with(kDAVZAPrefix);
}

// Both length bounds are inclusive. The tests run from null to wrong type to empty to length, and
// a true result guarantees that string.string() is not null, which callers here rely on.
bool DAVDataTypeValidator::isValidString(const foundation::Value& string, int64_t minLength, int64_t maxLength,
                                         DAVValidationStringType type, Failure* failureCode) {
    fail(failureCode, DAVValidationFailureNone);
    const int64_t level = levelOfType(type);
    if (string.isNull()) {
        fail(failureCode, DAVValidationFailureMissing);
        report(level, 13001, type, " is required and can't be nil");
        return false;
    }
    const std::string* text = string.string();
    if (!text) {
        fail(failureCode, DAVValidationFailureWrongType);
        report(level, 13000, type, " must be of type NSString", string);
        return false;
    }
    // Where a minimum is set, an empty string counts as missing, not as too short. With a minimum
    // of 0 it passes this test and both length tests, so it is valid.
    if (minLength > 0 && text->empty()) {
        fail(failureCode, DAVValidationFailureMissing);
        // For these two value types an empty string is refused through the failure code alone, and
        // nothing is logged.
        if (type != DAVValidationStringTypeEventParameterValue && type != DAVValidationStringTypeUserPropertyValue) {
            report(level, 13001, type, " is required and can't be empty");
        }
        return false;
    }
    // Length is in code points, not bytes: an emoji such as U+1F600 counts as 1 although it takes
    // four bytes in UTF-8.
    const int64_t length = int64_t(foundation::codePointCount(*text));
    if (length > maxLength) {
        fail(failureCode, DAVValidationFailureTooLong);
        report(level, 13000, type, " is too long. The maximum supported length is " + std::to_string(maxLength),
               string);
        return false;
    }
    if (length < minLength) {
        fail(failureCode, DAVValidationFailureTooShort);
        report(level, 13000, type, " is too short. The minimum supported length is " + std::to_string(minLength),
               string);
        return false;
    }
    return true;
}

bool DAVDataTypeValidator::isValidInternalName(const foundation::Value& name, int64_t maxLength,
                                               DAVValidationStringType type, Failure* failureCode) {
    // The minimum of 1 matters beyond the length rule: all_of is true for an empty range, so the
    // character test below would let an empty name through.
    if (!isValidString(name, 1, maxLength, type, failureCode)) return false;
    const std::u32string codePoints = foundation::toUTF32(*name.string());
    if (!std::all_of(codePoints.begin(), codePoints.end(), isPublicNameCharacter)) {
        fail(failureCode, DAVValidationFailureInvalidCharacters);
        report(1, 13002, type, " must contain only letters, numbers, or underscores", name);
        return false;
    }
    return true;
}

bool DAVDataTypeValidator::isValidPublicName(const foundation::Value& name, int64_t maxLength,
                                             DAVValidationStringType type, Failure* failureCode) {
    if (!isValidInternalName(name, maxLength, type, failureCode)) return false;
    // Calling front() needs a non-empty string, which the internal-name check has ensured. This is
    // the one rule that separates public from internal names: "_id" has allowed characters but
    // fails here with 13003 because it starts with an underscore.
    if (!foundation::isLetter(foundation::toUTF32(*name.string()).front())) {
        fail(failureCode, DAVValidationFailureInvalidCharacters);
        report(1, 13003, type, " must start with a letter", name);
        return false;
    }
    return true;
}

bool DAVDataTypeValidator::isValidValue(const foundation::Value& value, int64_t minLength, int64_t maxLength,
                                        DAVValidationStringType type, Failure* failureCode) {
    if (!DAVIsNonNilDAVValue(value, type, failureCode)) return false;
    // The check above has already made this same conversion successfully, so the result can be
    // dereferenced without another test.
    auto checked = DAVValueFromObject(value);
    // Values that are not strings pass with no length test. For strings, the converted value is
    // measured, not the object that came in.
    return !checked->isString() || isValidString(checked->value(), minLength, maxLength, type, failureCode);
}

bool DAVDataTypeValidator::isValidPublicEventName(const foundation::Value& name, Failure* failureCode) {
    // The && matters: isUnreserved is handed *name.string(), which may be dereferenced only once
    // the public-name check has shown that the name is a string.
    return isValidPublicName(name, kDAVDataTypeEventMaxNameLength, DAVValidationStringTypeEventName, failureCode) &&
           isUnreserved(*name.string(), &DAVInternalEventNames(), 13006, "Event name is reserved. Ignoring event",
                        13007, "Event name uses reserved prefix. Ignoring event", failureCode);
}

bool DAVDataTypeValidator::isValidPublicEventParameterName(const foundation::Value& name, Failure* failureCode) {
    return isValidPublicName(name, kDAVDataTypeEventParameterMaxNameLength, DAVValidationStringTypeEventParameterName,
                             failureCode) &&
           isUnreserved(*name.string(), nullptr, 0, {}, 13008,
                        "Parameter name uses reserved prefix. Ignoring parameter", failureCode);
}

bool DAVDataTypeValidator::isValidPublicEventParameterValue(const foundation::Value& value, Failure* failureCode) {
    // The minimum of 0 accepts an empty string, whereas user property values need at least one
    // code point.
    return isValidValue(value, 0, kDAVDataTypePublicEventParameterMaxValueLength,
                        DAVValidationStringTypeEventParameterValue, failureCode);
}

bool DAVDataTypeValidator::isValidInternalEventOrigin(const foundation::Value& origin, Failure* failureCode) {
    return isValidInternalName(origin, kDAVDataTypeEventMaxOriginLength, DAVValidationStringTypeEventOrigin,
                               failureCode);
}

// Accepts an origin only when it ends with the tag manager suffix and what precedes it is a valid
// internal origin. A null, empty or suffixless origin is refused through the failure code without
// a log line, so a caller can probe an origin quietly; the failures found by the internal check
// are logged.
bool DAVDataTypeValidator::isValidForwardedEventOrigin(const foundation::Value& origin, Failure* failureCode) {
    fail(failureCode, DAVValidationFailureNone);
    const std::string* text = origin.string();
    if (origin.isNull() || (text && text->empty())) {
        fail(failureCode, DAVValidationFailureMissing);
        return false;
    }
    // Anything but a string is refused (and logged) by the internal-name check.
    if (!text) return isValidInternalEventOrigin(origin, failureCode);
    if (!text->ends_with(kDAVTagManagerOriginSuffix)) {
        fail(failureCode, DAVValidationFailureNotForwardedOrigin);
        return false;
    }
    // The suffix is cut off first, so it does not count towards the maximum origin length. An
    // origin that is nothing but the suffix leaves an empty base, which isValidString refuses as
    // missing and logs with 13001.
    const std::string base = text->substr(0, text->size() - std::string_view(kDAVTagManagerOriginSuffix).size());
    return isValidInternalEventOrigin(foundation::Value(base), failureCode);
}

bool DAVDataTypeValidator::isValidInternalEventName(const foundation::Value& name, Failure* failureCode) {
    return isValidInternalName(name, kDAVDataTypeEventMaxNameLength, DAVValidationStringTypeEventName, failureCode);
}

bool DAVDataTypeValidator::isValidInternalEventParameterName(const foundation::Value& name, Failure* failureCode) {
    return isValidInternalName(name, kDAVDataTypeEventParameterMaxNameLength, DAVValidationStringTypeEventParameterName,
                               failureCode);
}

bool DAVDataTypeValidator::isValidInternalEventParameterValue(const foundation::Value& value, Failure* failureCode) {
    // Uses the same string type as the public check, so the messages of both begin alike; the
    // difference is the length constant.
    return isValidValue(value, 0, kDAVDataTypeInternalEventParameterMaxValueLength,
                        DAVValidationStringTypeEventParameterValue, failureCode);
}

bool DAVDataTypeValidator::isValidPublicUserAttributeName(const foundation::Value& name, Failure* failureCode) {
    return isValidPublicName(name, kDAVDataTypeUserAttributeMaxNameLength, DAVValidationStringTypeUserPropertyName,
                             failureCode) &&
           isUnreserved(*name.string(), &DAVInternalUserPropertyNames(), 13009,
                        "User property name is reserved. Ignoring user property", 13010,
                        "User property name uses reserved prefix. Ignoring user property", failureCode);
}

bool DAVDataTypeValidator::isValidPublicUserAttributeValue(const foundation::Value& value, Failure* failureCode) {
    // With the minimum of 1, an empty string is refused as missing, and for this type
    // isValidString does so without logging.
    return isValidValue(value, 1, kDAVDataTypeUserAttributeMaxValueLength, DAVValidationStringTypeUserPropertyValue,
                        failureCode);
}

bool DAVDataTypeValidator::isValidInternalUserAttributeName(const foundation::Value& name, Failure* failureCode) {
    return isValidInternalName(name, kDAVDataTypeUserAttributeMaxNameLength, DAVValidationStringTypeUserPropertyName,
                               failureCode);
}

bool DAVDataTypeValidator::isValidInternalUserAttributeValue(const foundation::Value& value, std::string_view name,
                                                             Failure* failureCode) {
    // The name serves only to choose the limit, by exact match with "_id"; whether the name itself
    // is valid is not checked here.
    const int64_t maxLength =
        name == "_id" ? kDAVDataTypeUserIDMaxValueLength : kDAVDataTypeUserAttributeMaxValueLength;
    return isValidValue(value, 1, maxLength, DAVValidationStringTypeUserPropertyValue, failureCode);
}

bool DAVDataTypeValidator::isValidScreenParameterValue(const foundation::Value& value, Failure* failureCode) {
    // Goes straight to isValidString instead of isValidValue, so a number, which the event
    // parameter checks would accept, is refused here as the wrong type.
    return isValidString(value, 1, kDAVDataTypePublicEventParameterMaxValueLength,
                         DAVValidationStringTypeScreenParameterValue, failureCode);
}

bool DAVDataTypeValidator::isValidConditionalUserPropertyOrigin(const foundation::Value& origin, Failure* failureCode) {
    // Applies the same rules and limit as an event origin; the separate type changes only the
    // words the message begins with.
    return isValidInternalName(origin, kDAVDataTypeEventMaxOriginLength,
                               DAVValidationStringTypeConditionalUserPropertyOrigin, failureCode);
}

bool DAVDataTypeValidator::isValidConditionalUserPropertyName(const foundation::Value& name, Failure* failureCode) {
    return isValidInternalName(name, kDAVDataTypeUserAttributeMaxNameLength,
                               DAVValidationStringTypeConditionalUserPropertyName, failureCode);
}

bool DAVDataTypeValidator::isValidConditionalUserPropertyValue(const foundation::Value& value, Failure* failureCode) {
    // This type is outside the pair that isValidString treats specially, so an empty string is
    // logged with 13001 at level 1, unlike an empty user property value.
    return isValidValue(value, 1, kDAVDataTypeUserAttributeMaxValueLength,
                        DAVValidationStringTypeConditionalUserPropertyValue, failureCode);
}

bool DAVDataTypeValidator::isValidNumericValue(const foundation::Value& value, Failure* failureCode) {
    if (!DAVIsNonNilDAVValue(value, DAVValidationStringTypeEventParameterValue, failureCode)) return false;
    auto number = DAVValueFromObject(value);
    // Only the kind of value is tested, not its range, so zero and negative numbers pass.
    if (number->isInt64() || number->isDouble()) return true;
    fail(failureCode, DAVValidationFailureNotNumeric);
    report(3, 13011, DAVValidationStringTypeEventParameterValue, " must be specified with a numeric type. value",
           number->value());
    return false;
}

bool DAVDataTypeValidator::isValidCurrencyCode(const foundation::Value& value, Failure* failureCode) {
    if (!DAVIsNonNilDAVValue(value, DAVValidationStringTypeEventParameterValue, failureCode)) return false;
    auto checked = DAVValueFromObject(value);
    const std::string* code = checked->isString() ? checked->value().string() : nullptr;
    // Tests the shape alone and consults no list of currencies: "USD" passes, "EURO" fails on its
    // length of 4, and "US1" has the right length but fails on the digit.
    if (code && foundation::utf16Length(*code) == kCurrencyCodeLength) {
        const std::u32string codePoints = foundation::toUTF32(*code);
        if (std::all_of(codePoints.begin(), codePoints.end(), foundation::isLetter)) return true;
    }
    // A value that is not a string, a wrong length and a character that is no letter all end here
    // and share one failure code and message.
    fail(failureCode, DAVValidationFailureNotCurrencyCode);
    report(3, 13012, DAVValidationStringTypeEventParameterValue,
           " must contain a " + std::to_string(kCurrencyCodeLength) + "-letter ISO_4217 currency code. value", value);
    return false;
}
