#pragma once
// DAVValue: one measurement value, of exactly one kind: 0 a double, 1 a signed 64-bit
// integer, 2 a string. Values are immutable and shared (std::shared_ptr<const DAVValue>),
// so "the same value" means the same object. Kinds never convert into each other: an
// integer value has no double value (0) and a double value no integer value (0).
//
// Inside parameter dictionaries (foundation::Value) a DAVValue is an object reference:
// make one with DAVValueObject and read it back with DAVValueFromObject.
//
// - Equality: the same kind and equal contents (the integer 1 and the double 1.0 differ).
//   hash(): (kind × 31) XOR the hash of the contents, so equal values hash alike.
// - valueFromObject: a DAVValue object answers that very object; a string a string value;
//   a real number a double value; any other number (integers, booleans) an integer value.
//   Null logs 35000 "Cannot create Value type with nil value" and anything else 35001
//   "Cannot create Value type with unsupported value. The Value has to be NSNumber or
//   NSString. Value" (with the object), both at level 0, and answers null.
// Pure apart from those reports; safe from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class DAVValue;
using DAVValueRef = std::shared_ptr<const DAVValue>;

enum DAVValueType : int64_t { kDAVValueTypeDouble = 0, kDAVValueTypeInt64 = 1, kDAVValueTypeString = 2 };

class DAVValue {
public:
    static DAVValueRef initWithDouble(double value);
    static DAVValueRef initWithInt64(int64_t value);
    static DAVValueRef initWithString(std::string value);
    // Stores both as given, without checks.
    static DAVValueRef initWithValueType(int64_t valueType, foundation::Value value);
    static DAVValueRef valueFromObject(const foundation::Value& object);

    bool isDouble() const { return valueType_ == kDAVValueTypeDouble; }
    bool isInt64() const { return valueType_ == kDAVValueTypeInt64; }
    bool isString() const { return valueType_ == kDAVValueTypeString; }
    double doubleValue() const { return isDouble() ? value_.doubleValue() : 0; }
    int64_t int64Value() const { return isInt64() ? value_.longLongValue() : 0; }
    std::optional<std::string> stringValue() const;
    int64_t valueType() const { return valueType_; }
    const foundation::Value& value() const { return value_; }

    // The contents' description (a string as itself, without quotes).
    std::string description() const;
    // A new value of the same kind sharing the same contents.
    DAVValueRef copy() const;
    bool isEqual(const DAVValue& other) const;
    size_t hash() const;

    DAVValue(int64_t valueType, foundation::Value value) : value_(std::move(value)), valueType_(valueType) {}

private:
    const foundation::Value value_;
    const int64_t valueType_;
};

// The value as an object reference inside a foundation::Value (null for a null value).
foundation::Value DAVValueObject(DAVValueRef value);
// The DAVValue an object reference holds; null for anything else.
DAVValueRef DAVValueFromObject(const foundation::Value& object);

// The class name the platform would show for the object: NSString, NSNumber (every number
// and boolean), NSData, NSDate, NSArray, NSDictionary, NSNull, DAVValue, else NSObject.
std::string DAVClassNameOfObject(const foundation::Value& object);
