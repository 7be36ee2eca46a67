#pragma once
// foundation::Value: the one type for property-list data wherever it flows (user
// defaults, options, notification user info, JSON bodies, push payloads, archived
// records). It keeps booleans, signed and unsigned 64-bit integers, reals, UTF-8
// strings, bytes, dates, arrays and string-keyed dictionaries distinct, plus null
// and an opaque object reference (never serialised).
//
// Numbers behave as the platform's number objects: any numeric kind (bool,
// integer, unsigned, real) answers boolValue/intValue/longLongValue/
// unsignedLongLongValue/doubleValue with C conversions (reals truncate toward zero,
// out-of-range values wrap as the platform does). Non-numbers answer 0 / false.
//
// operator== is strict: the same kind and the same content (1, 1u, 1.0 and true are
// four different values). isEqualToNumber() compares numbers by value as the
// platform's number objects do.
//
// Serialisation: JSON (64-bit integers exact, never through a double), XML and
// binary property lists. Each reader returns nullopt and fills the error on bad
// input; it never throws and never crashes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "platform/time/Date.h"

namespace foundation {

class Value;
struct Error;
using Data = std::vector<uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

// An opaque reference to any object (an app object, an error...), kept alive by the Value.
// `describe` gives the object's description() when its type has one (Value::object sets it).
struct ObjectRef {
    std::shared_ptr<void> pointer;
    std::type_index type = typeid(void);
    std::string (*describe)(const void* object) = nullptr;
    bool operator==(const ObjectRef& other) const { return pointer == other.pointer; }
};

struct JSONWriteOptions {
    bool prettyPrinted = false;
};

class Value {
public:
    enum class Kind { Null, Bool, Integer, Unsigned, Real, String, Data, Date, Array, Dictionary, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : storage_(v) {}
    Value(int v) : storage_(int64_t(v)) {}
    Value(long v) : storage_(int64_t(v)) {}
    Value(long long v) : storage_(int64_t(v)) {}
    Value(unsigned v) : storage_(uint64_t(v)) {}
    Value(unsigned long v) : storage_(uint64_t(v)) {}
    Value(unsigned long long v) : storage_(uint64_t(v)) {}
    Value(double v) : storage_(v) {}
    Value(float v) : storage_(double(v)) {}
    Value(const char* v) : storage_(std::string(v)) {}
    Value(std::string v) : storage_(std::move(v)) {}
    Value(std::string_view v) : storage_(std::string(v)) {}
    Value(foundation::Data v) : storage_(std::move(v)) {}
    Value(foundation::Date v) : storage_(v) {}
    Value(foundation::Array v) : storage_(std::move(v)) {}
    Value(foundation::Dictionary v) : storage_(std::move(v)) {}
    Value(ObjectRef v) : storage_(std::move(v)) {}

    template <class T>
    static Value object(std::shared_ptr<T> pointer) {
        ObjectRef ref{std::static_pointer_cast<void>(std::move(pointer)), typeid(T)};
        if constexpr (requires(const T& object) { std::string(object.description()); }) {
            ref.describe = [](const void* object) { return std::string(static_cast<const T*>(object)->description()); };
        }
        return Value(std::move(ref));
    }

    Kind kind() const { return Kind(storage_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isUnsigned() const { return kind() == Kind::Unsigned; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const;  // bool, integer, unsigned or real
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isObject() const { return kind() == Kind::Object; }

    // Typed access: a pointer to the content when the kind matches, else nullptr.
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const foundation::Data* data() const { return std::get_if<foundation::Data>(&storage_); }
    const foundation::Date* date() const { return std::get_if<foundation::Date>(&storage_); }
    const foundation::Array* array() const { return std::get_if<foundation::Array>(&storage_); }
    const foundation::Dictionary* dictionary() const { return std::get_if<foundation::Dictionary>(&storage_); }
    foundation::Array* mutableArray() { return std::get_if<foundation::Array>(&storage_); }
    foundation::Dictionary* mutableDictionary() { return std::get_if<foundation::Dictionary>(&storage_); }
    const ObjectRef* objectRef() const { return std::get_if<ObjectRef>(&storage_); }
    template <class T>
    std::shared_ptr<T> objectAs() const {
        auto ref = objectRef();
        if (!ref || ref->type != typeid(T)) return nullptr;
        return std::static_pointer_cast<T>(ref->pointer);
    }

    // The string content, or `fallback` when this is not a string.
    std::string stringOr(std::string_view fallback = {}) const;

    // Number readings (0 / false for non-numbers).
    bool boolValue() const;
    int32_t intValue() const;
    uint32_t unsignedIntValue() const;
    int64_t longLongValue() const;
    uint64_t unsignedLongLongValue() const;
    double doubleValue() const;
    bool isEqualToNumber(const Value& other) const;

    // Dictionary lookup: nullptr when this is not a dictionary or the key is absent.
    const Value* find(std::string_view key) const;
    // Dictionary insertion; a null value becomes an empty dictionary first.
    // Using it on another kind is a programming error (throws foundation::Exception).
    Value& operator[](std::string_view key);

    bool operator==(const Value& other) const { return storage_ == other.storage_; }

    // A readable description in the platform's style (for logs and "%@"); an object
    // reference shows its object's description() when its type has one.
    std::string description() const;
    // The platform's class name of what the value holds, for log lines: "NSNumber",
    // "NSString", "NSData", "NSDate", "NSArray", "NSDictionary", "NSObject"; "(null)" for null.
    std::string className() const;

    // ---- JSON ----
    // Reads a JSON text. `allowFragments` accepts a top-level scalar (otherwise only an
    // object or array is accepted, as the platform's JSON reader does by default).
    [[nodiscard]] static std::optional<Value> fromJSON(std::string_view text, Error* error = nullptr,
                                                       bool allowFragments = false);
    [[nodiscard]] static std::optional<Value> fromJSON(const foundation::Data& bytes, Error* error = nullptr,
                                                       bool allowFragments = false);
    // Fails (nullopt and the error) on data, dates, objects and non-finite reals.
    [[nodiscard]] std::optional<std::string> toJSON(JSONWriteOptions options = {}, Error* error = nullptr) const;

    // ---- Property lists ----
    enum class PropertyListFormat { XML, Binary };
    [[nodiscard]] static std::optional<Value> fromPropertyList(const foundation::Data& bytes, Error* error = nullptr,
                                                               PropertyListFormat* format = nullptr);
    // Fails on null and objects (which have no property-list form).
    [[nodiscard]] std::optional<foundation::Data> toPropertyList(PropertyListFormat format,
                                                                 Error* error = nullptr) const;

private:
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, foundation::Data, foundation::Date,
                 foundation::Array, foundation::Dictionary, ObjectRef>
        storage_;
};

}  // namespace foundation
