/*
 * Wraps a number or a string as a shared, immutable value tagged with its kind, and carries such
 * values in and out of foundation::Value containers. Construction does not check that tag and
 * contents agree, so a reader cannot rely on the tag alone. Equality and hashing both combine the
 * two and have to change together. valueFromObject takes loosely typed input: it asks
 * DAVValueFromObject whether the input is already wrapped, and reports what it refuses to the
 * measurement monitor.
 */
#include "measurement/foundation/DAVValue.h"

#include <functional>

#include "measurement/foundation/DAVMeasurementMonitor.h"

DAVValueRef DAVValue::initWithDouble(double value) {
    return std::make_shared<const DAVValue>(kDAVValueTypeDouble, foundation::Value(value));
}

DAVValueRef DAVValue::initWithInt64(int64_t value) {
    return std::make_shared<const DAVValue>(kDAVValueTypeInt64, foundation::Value(value));
}

DAVValueRef DAVValue::initWithString(std::string value) {
    return std::make_shared<const DAVValue>(kDAVValueTypeString, foundation::Value(std::move(value)));
}

DAVValueRef DAVValue::initWithValueType(int64_t valueType, foundation::Value value) {
    return std::make_shared<const DAVValue>(valueType, std::move(value));
}

DAVValueRef DAVValue::valueFromObject(const foundation::Value& object) {
    if (object.isNull()) {
        DAVMeasurementMonitor()->logWithLevel(0, 35000, "Cannot create Value type with nil value");
        return nullptr;
    }
    if (auto value = DAVValueFromObject(object)) return value;
    if (auto string = object.string()) return initWithString(*string);
    // Reals are tested before numbers in general, as a real is a number too and longLongValue
    // would drop its fraction: 2.5 has to stay 2.5.
    if (object.isReal()) return initWithDouble(object.doubleValue());
    if (object.isNumber()) return initWithInt64(object.longLongValue());
    DAVMeasurementMonitor()->logWithLevel(
        0, 35001, "Cannot create Value type with unsupported value. The Value has to be NSNumber or NSString. Value",
        object);
    return nullptr;
}

std::optional<std::string> DAVValue::stringValue() const {
    // initWithValueType can tag a number as a string, so the contents are tested too before they
    // are dereferenced; such a value answers nullopt.
    if (!isString() || !value_.string()) return std::nullopt;
    return *value_.string();
}

std::string DAVValue::description() const {
    if (auto string = value_.string()) return *string;
    return value_.description();
}

DAVValueRef DAVValue::copy() const {
    int64_t kind = isString() ? kDAVValueTypeString : isDouble() ? kDAVValueTypeDouble : kDAVValueTypeInt64;
    return std::make_shared<const DAVValue>(kind, value_);
}

bool DAVValue::isEqual(const DAVValue& other) const {
    if (valueType_ != other.valueType_) return false;
    if (value_.isNumber() && other.value_.isNumber()) return value_.isEqualToNumber(other.value_);
    return value_ == other.value_;
}

size_t DAVValue::hash() const {
    // Contents that are neither text nor number keep 0, so a date tagged 1 hashes to 31 whatever
    // its day. Equal values still hash alike.
    size_t contents = 0;
    if (auto string = value_.string()) {
        contents = std::hash<std::string>()(*string);
    } else if (value_.isReal()) {
        contents = std::hash<double>()(value_.doubleValue());
    } else if (value_.isNumber()) {
        contents = std::hash<int64_t>()(value_.longLongValue());
    }
    // The cast to unsigned comes before the product, so an arbitrary kind wraps instead of
    // overflowing a signed integer.
    return size_t(uint64_t(valueType_) * 31) ^ contents;
}

foundation::Value DAVValueObject(DAVValueRef value) {
    if (!value) return foundation::Value();
    // The const is cast away only to store the reference; DAVValueFromObject hands the object back
    // as const.
    return foundation::Value::object(std::const_pointer_cast<DAVValue>(std::move(value)));
}

DAVValueRef DAVValueFromObject(const foundation::Value& object) { return object.objectAs<DAVValue>(); }

std::string DAVClassNameOfObject(const foundation::Value& object) {
    using Kind = foundation::Value::Kind;
    switch (object.kind()) {
        case Kind::Null: return "NSNull";
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Unsigned:
        case Kind::Real: return "NSNumber";
        case Kind::String: return "NSString";
        case Kind::Data: return "NSData";
        case Kind::Date: return "NSDate";
        case Kind::Array: return "NSArray";
        case Kind::Dictionary: return "NSDictionary";
        case Kind::Object: return DAVValueFromObject(object) ? "DAVValue" : "NSObject";
    }
    return "NSObject";
}
