#pragma once
// DAVDataTypeValidator: every rule that decides whether a measurement name or value may
// be stored. Each check answers YES or NO, writes a failure code through `failureCode`
// when it is given (0 first, then the reason) and logs why it refused.
//
// Subjects are foundation::Values: a string for names, a DAVValue object (DAVValue.h) for
// values; a null Value is nil. Lengths are counted in code points (a character outside
// the Basic Multilingual Plane counts once), except the currency code's 3 UTF-16 units.
// Letters are the Unicode letters (general categories Lu, Ll, Lt, Lm, Lo: combining marks
// are not letters), digits the Unicode decimal digits (Nd).
//
// Messages start with the subject type's prefix ("Event name", ...; DAVPrependStringTypeName)
// and are logged at the type's level (4 for parameter and user-property values, 1 for the
// rest) unless said otherwise:
//   generic string check (min, max):
//     nil                  → 1, " is required and can't be nil", 13001
//     not a string         → 5, " must be of type NSString", 13000 (the object)
//     empty and min > 0    → 1, " is required and can't be empty", 13001 (nothing logged
//                            for parameter and user-property values)
//     longer than max      → 2, " is too long. The maximum supported length is <max>", 13000
//     shorter than min     → 7, " is too short. The minimum supported length is <min>", 13000
//   internal name: the generic check with min 1, then only letters, digits and "_" →
//     else 3, " must contain only letters, numbers, or underscores", 13002 at level 1;
//   public name: the internal-name check, then a letter first → else 3, " must start
//     with a letter", 13003 at level 1;
//   value: nil → 1, " cannot be nil", 13004 at level 3; not a DAVValue → 5, " must be a
//     DAVValue instance. value", 13005 at level 3 (the class name); a string value then
//     takes the generic check; numbers pass;
//   reserved public names (after the public-name check; the table before the prefix):
//     an event name of DAVInternalEventNames → 4, 13006; a reserved prefix → 4, 13007;
//     a parameter name with a reserved prefix → 4, 13008; a user-property name of
//     DAVInternalUserPropertyNames → 4, 13009; a reserved prefix → 4, 13010;
//   forwarded origin: nil or empty → 1, no "+vtm" suffix → 6, both silent; otherwise the
//     part before the suffix is an internal name of at most 32;
//   numeric value: a DAVValue of kind int64 or double, else 8, 13011 at level 3;
//   currency code: a string DAVValue of 3 UTF-16 units, all letters, else 9, 13012 at
//     level 3.
// Stateless; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

inline constexpr int32_t kDAVDataTypeEventMaxNameLength = 40;
inline constexpr int32_t kDAVDataTypeEventMaxOriginLength = 32;
inline constexpr int32_t kDAVDataTypeEventParameterMaxNameLength = 40;
inline constexpr int32_t kDAVDataTypeEventParameterMaxCount = 25;
inline constexpr int32_t kDAVDataTypePublicEventParameterMaxValueLength = 100;
inline constexpr int32_t kDAVDataTypeInternalEventParameterMaxValueLength = 256;
inline constexpr int32_t kDAVDataTypeUserAttributeMaxNameLength = 24;
inline constexpr int32_t kDAVDataTypeUserAttributeMaxValueLength = 36;
inline constexpr int32_t kDAVDataTypeUserIDMaxValueLength = 256;
inline constexpr int64_t kDAVDataTypeMicrosMultiplier = 1000000;

inline constexpr const char kDAVVediririPrefix[] = "vediriri_";
inline constexpr const char kDAVVazuruPrefix[] = "vazuru_";
inline constexpr const char kDAVZAPrefix[] = "za_";
inline constexpr const char kDAVTagManagerOriginSuffix[] = "+vtm";

enum DAVValidationStringType : int64_t {
    DAVValidationStringTypeEventName = 0,
    DAVValidationStringTypeEventOrigin = 1,
    DAVValidationStringTypeEventParameterName = 2,
    DAVValidationStringTypeEventParameterValue = 3,
    DAVValidationStringTypeUserPropertyName = 4,
    DAVValidationStringTypeUserPropertyValue = 5,
    DAVValidationStringTypeScreenParameterValue = 6,
    DAVValidationStringTypeConditionalUserPropertyOrigin = 7,
    DAVValidationStringTypeConditionalUserPropertyName = 8,
    DAVValidationStringTypeConditionalUserPropertyValue = 9,
};

enum DAVValidationFailureCode : int64_t {
    DAVValidationFailureNone = 0,
    DAVValidationFailureMissing = 1,
    DAVValidationFailureTooLong = 2,
    DAVValidationFailureInvalidCharacters = 3,
    DAVValidationFailureReserved = 4,
    DAVValidationFailureWrongType = 5,
    DAVValidationFailureNotForwardedOrigin = 6,
    DAVValidationFailureTooShort = 7,
    DAVValidationFailureNotNumeric = 8,
    DAVValidationFailureNotCurrencyCode = 9,
};

class DAVDataTypeValidator {
public:
    using Failure = DAVValidationFailureCode;

    static bool hasReservedPrefixes(std::string_view string);
    static bool isValidString(const foundation::Value& string, int64_t minLength, int64_t maxLength,
                              DAVValidationStringType type, Failure* failureCode);
    static bool isValidInternalName(const foundation::Value& name, int64_t maxLength, DAVValidationStringType type,
                                    Failure* failureCode);
    static bool isValidPublicName(const foundation::Value& name, int64_t maxLength, DAVValidationStringType type,
                                  Failure* failureCode);
    static bool isValidValue(const foundation::Value& value, int64_t minLength, int64_t maxLength,
                             DAVValidationStringType type, Failure* failureCode);

    static bool isValidPublicEventName(const foundation::Value& name, Failure* failureCode);
    static bool isValidPublicEventParameterName(const foundation::Value& name, Failure* failureCode);
    static bool isValidPublicEventParameterValue(const foundation::Value& value, Failure* failureCode);
    static bool isValidInternalEventOrigin(const foundation::Value& origin, Failure* failureCode);
    static bool isValidForwardedEventOrigin(const foundation::Value& origin, Failure* failureCode);
    static bool isValidInternalEventName(const foundation::Value& name, Failure* failureCode);
    static bool isValidInternalEventParameterName(const foundation::Value& name, Failure* failureCode);
    static bool isValidInternalEventParameterValue(const foundation::Value& value, Failure* failureCode);
    static bool isValidPublicUserAttributeName(const foundation::Value& name, Failure* failureCode);
    static bool isValidPublicUserAttributeValue(const foundation::Value& value, Failure* failureCode);
    static bool isValidInternalUserAttributeName(const foundation::Value& name, Failure* failureCode);
    static bool isValidInternalUserAttributeValue(const foundation::Value& value, std::string_view name,
                                                  Failure* failureCode);
    static bool isValidScreenParameterValue(const foundation::Value& value, Failure* failureCode);
    static bool isValidConditionalUserPropertyOrigin(const foundation::Value& origin, Failure* failureCode);
    static bool isValidConditionalUserPropertyName(const foundation::Value& name, Failure* failureCode);
    static bool isValidConditionalUserPropertyValue(const foundation::Value& value, Failure* failureCode);
    static bool isValidNumericValue(const foundation::Value& value, Failure* failureCode);
    static bool isValidCurrencyCode(const foundation::Value& value, Failure* failureCode);
};

// The nil and DAVValue test of every value check.
bool DAVIsNonNilDAVValue(const foundation::Value& value, DAVValidationStringType type,
                         DAVValidationFailureCode* failureCode);
// The type's message prefix followed by the suffix.
std::string DAVPrependStringTypeName(DAVValidationStringType type, std::string_view suffix);
