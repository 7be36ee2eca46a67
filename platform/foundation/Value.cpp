/*
 * Gives Value its number readings, its comparison of numbers and its dictionary access, all
 * working on the variant in storage_. The integer getters share integralReading, which passes
 * reals on to truncateReal, so the rules for width and range stay in one place; doubleValue and
 * the real case of boolValue read the variant themselves. A reading never fails: a kind that is
 * not a number gives 0 or false. For dictionaries, find only looks, while operator[] may turn a
 * null into a dictionary and add an entry.
 */
#include "platform/foundation/Value.h"

#include <cmath>
#include <limits>

#include "platform/foundation/Exception.h"

namespace foundation {

namespace {

// A real converted as the platform's number objects convert it: truncated toward
// zero and saturated at the target's bounds (NaN gives 0).
template <class T>
T truncateReal(double value) {
    // NaN fails both bound checks below and would reach the cast, which is undefined for it, so it
    // leaves first.
    if (std::isnan(value)) return 0;
    double truncated = std::trunc(value);
    // For int32_t, 3e9 lies past 2^31 and gives 2147483647; for uint64_t the minimum is 0, so -1.5
    // gives 0.
    if (truncated <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // 2^N (the first value past the maximum) is exact as a double; compare against it.
    if (truncated >= std::ldexp(1.0, std::numeric_limits<T>::digits)) return std::numeric_limits<T>::max();
    return T(truncated);
}

// Integral kinds read as their 64-bit pattern and narrow like C.
template <class T, class Storage>
T integralReading(const Storage& storage) {
    if (auto b = std::get_if<bool>(&storage)) return T(*b ? 1 : 0);
    // 4294967297 (2^32 + 1) read as int32_t keeps its low 32 bits and gives 1.
    if (auto i = std::get_if<int64_t>(&storage)) return T(*i);
    if (auto u = std::get_if<uint64_t>(&storage)) return T(*u);
    if (auto d = std::get_if<double>(&storage)) return truncateReal<T>(*d);
    return 0;
}

}  // namespace

bool Value::isNumber() const {
    auto k = kind();
    return k == Kind::Bool || k == Kind::Integer || k == Kind::Unsigned || k == Kind::Real;
}

std::string Value::stringOr(std::string_view fallback) const {
    if (auto s = string()) return *s;
    return std::string(fallback);
}

bool Value::boolValue() const {
    // Tested before any truncation: 0.5 is true here, although longLongValue() reads it as 0.
    if (auto d = std::get_if<double>(&storage_)) return *d != 0.0;
    return integralReading<uint64_t>(storage_) != 0;
}

int32_t Value::intValue() const { return integralReading<int32_t>(storage_); }
uint32_t Value::unsignedIntValue() const { return integralReading<uint32_t>(storage_); }
int64_t Value::longLongValue() const { return integralReading<int64_t>(storage_); }
uint64_t Value::unsignedLongLongValue() const { return integralReading<uint64_t>(storage_); }

double Value::doubleValue() const {
    if (auto b = std::get_if<bool>(&storage_)) return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<int64_t>(&storage_)) return double(*i);
    if (auto u = std::get_if<uint64_t>(&storage_)) return double(*u);
    if (auto d = std::get_if<double>(&storage_)) return *d;
    return 0.0;
}

bool Value::isEqualToNumber(const Value& other) const {
    if (!isNumber() || !other.isNumber()) return false;
    if (isReal() || other.isReal()) {
        // long double carries 64 bits of mantissa here, so every integer compares exactly.
        auto wide = [](const Value& v) -> long double {
            if (v.isReal()) return v.doubleValue();
            if (v.isUnsigned()) return (long double)v.unsignedLongLongValue();
            return (long double)v.longLongValue();
        };
        return wide(*this) == wide(other);
    }
    // Integer -1 and Unsigned 18446744073709551615 have the same 64-bit pattern, so the signs must
    // agree before the patterns are compared.
    bool negative = (isInteger() && longLongValue() < 0);
    bool otherNegative = (other.isInteger() && other.longLongValue() < 0);
    if (negative != otherNegative) return false;
    return unsignedLongLongValue() == other.unsignedLongLongValue();
}

const Value* Value::find(std::string_view key) const {
    auto dict = dictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
    // Starting from null lets v["a"]["b"] = 1 build both levels.
    if (isNull()) storage_ = Dictionary{};
    auto dict = mutableDictionary();
    if (!dict) {
        throw Exception(NSInvalidArgumentException,
                        "-[Value operator[]]: the value is not a dictionary (key \"" + std::string(key) + "\")");
    }
    auto it = dict->find(key);
    // An absent key is added holding null, so even a plain read through this operator changes the
    // dictionary.
    if (it == dict->end()) it = dict->emplace(std::string(key), Value()).first;
    return it->second;
}

}  // namespace foundation
