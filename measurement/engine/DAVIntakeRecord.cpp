/*
 * Turns one intake log record into bytes and back, refusing whatever it cannot carry exactly.
 * Encoding visits the variant, picks an encode overload and appends each field through a
 * RecordWriter; decoding walks a RecordReader over the bytes with the matching decode function,
 * chosen by the caller's kind. The two sides share no state, only an unwritten agreement on field
 * order, widths and tags, so a change to one needs the same change to the other. Failure at any
 * depth travels up as false and ends as nullopt, never as a partial record.
 */
#include "measurement/engine/DAVIntakeRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "measurement/foundation/DAVValue.h"

namespace {

using foundation::Value;

// Deeper nesting than any parameter holds; the bound keeps a crafted file from exhausting the stack.
constexpr int kMostRecordNesting = 32;

// These numbers are stored in log files that a later process reads, so renumbering one would make
// existing records decode as something else. A new kind needs a new number and a case in both
// value methods.
enum ValueTag : uint8_t {
    kTagNull = 0,
    kTagFalse = 1,
    kTagTrue = 2,
    kTagInteger = 3,
    kTagUnsigned = 4,
    kTagReal = 5,
    kTagString = 6,
    kTagData = 7,
    kTagDate = 8,
    kTagArray = 9,
    kTagDictionary = 10,
    kTagMeasurementValue = 11,
};

// Stored bits, combined in one byte: a public event that ignores the interceptor is 1 | 4 = 5.
enum EventFlags : uint8_t { kFlagPublic = 1, kFlagIgnoreEnabled = 2, kFlagIgnoreInterceptor = 4 };

// Appends to one growing string. A method that returns false may already have appended part of its
// output, so the writer must then be dropped, as the encode functions do.
class RecordWriter {
public:
    // The width written is that of the deduced type, so callers cast tags, flags and counts first.
    // An enum would fail the assertion, and flags left as int would take four bytes instead of
    // one.
    template <class T>
    void number(T value) {
        static_assert(std::is_arithmetic_v<T>);
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        // The stored order is little-endian, so only a big-endian machine has to turn the bytes
        // around; the reader does the same in reverse.
        if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
        out_.append(reinterpret_cast<const char*>(bytes), sizeof(T));
    }
    [[nodiscard]] bool text(std::string_view text) {
        // Checked before the cast below: a size of 2^32 + 3 would narrow to 3, and the reader
        // would take the rest of the text for the next field.
        if (text.size() > std::numeric_limits<uint32_t>::max()) return false;
        number(uint32_t(text.size()));
        out_.append(text);
        return true;
    }
    // Writes the tag, then the contents, calling itself for elements of arrays and dictionaries.
    // True is the single byte 2; an array holding only true is 9, then the count 1 in four bytes,
    // then 2.
    [[nodiscard]] bool value(const Value& value, int depth) {
        // A value at depth 32 is still written, one at 33 is not. The reader applies the same
        // limit, so whatever passes here is not refused for its nesting later.
        if (depth > kMostRecordNesting) return false;
        switch (value.kind()) {
            case Value::Kind::Null: number(uint8_t(kTagNull)); return true;
            case Value::Kind::Bool: number(uint8_t(value.boolValue() ? kTagTrue : kTagFalse)); return true;
            case Value::Kind::Integer:
                number(uint8_t(kTagInteger));
                number(value.longLongValue());
                return true;
            case Value::Kind::Unsigned:
                number(uint8_t(kTagUnsigned));
                number(value.unsignedLongLongValue());
                return true;
            case Value::Kind::Real:
                number(uint8_t(kTagReal));
                number(value.doubleValue());
                return true;
            case Value::Kind::String: number(uint8_t(kTagString)); return text(*value.string());
            case Value::Kind::Data: {
                number(uint8_t(kTagData));
                const auto& data = *value.data();
                // Data shares the length-prefixed form of a text; nothing checks the bytes as
                // characters, so zeros and any other byte pass through.
                return text(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            }
            case Value::Kind::Date:
                number(uint8_t(kTagDate));
                number(value.date()->timeIntervalSince1970());
                return true;
            case Value::Kind::Array: {
                const auto& array = *value.array();
                if (array.size() > std::numeric_limits<uint32_t>::max()) return false;
                number(uint8_t(kTagArray));
                number(uint32_t(array.size()));
                for (const auto& element : array) {
                    if (!this->value(element, depth + 1)) return false;
                }
                return true;
            }
            case Value::Kind::Dictionary:
                number(uint8_t(kTagDictionary));
                return dictionary(*value.dictionary(), depth);
            case Value::Kind::Object: return measurementValue(DAVValueFromObject(value));
        }
        return false;
    }
    // Adds no tag of its own, as an event's two parameter dictionaries are written bare; value()
    // puts the tag before a nested one. The reader accepts only strictly ascending keys, so this
    // relies on the dictionary iterating in that order.
    [[nodiscard]] bool dictionary(const foundation::Dictionary& dictionary, int depth) {
        if (dictionary.size() > std::numeric_limits<uint32_t>::max()) return false;
        number(uint32_t(dictionary.size()));
        for (const auto& [key, element] : dictionary) {
            if (!text(key) || !value(element, depth + 1)) return false;
        }
        return true;
    }
    // Moves the bytes out, so it is the last call made on a writer.
    std::string take() { return std::move(out_); }

private:
    // Only a measurement value whose contents are of its own kind reads back equal.
    [[nodiscard]] bool measurementValue(const DAVValueRef& measurement) {
        if (!measurement) return false;
        const Value& contents = measurement->value();
        // Written before the contents are checked; on a mismatch below, the false result makes the
        // caller discard it with everything else.
        number(uint8_t(kTagMeasurementValue));
        if (measurement->isDouble() && contents.kind() == Value::Kind::Real) {
            // The type constants come from the measurement value's own header but are stored here,
            // so changing their numbers changes the record format too.
            number(uint8_t(kDAVValueTypeDouble));
            number(contents.doubleValue());
            return true;
        }
        if (measurement->isInt64() && contents.kind() == Value::Kind::Integer) {
            number(uint8_t(kDAVValueTypeInt64));
            number(contents.longLongValue());
            return true;
        }
        if (measurement->isString() && contents.kind() == Value::Kind::String) {
            number(uint8_t(kDAVValueTypeString));
            return text(*contents.string());
        }
        return false;
    }

    std::string out_;
};

// A cursor over bytes it does not own: each successful read drops what it took from the front of
// the view. The bytes must outlive the reader, but decoded strings and data are copies and do not
// point into them.
class RecordReader {
public:
    explicit RecordReader(std::string_view in) : in_(in) {}
    template <class T>
    [[nodiscard]] bool number(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        if (in_.size() < sizeof(T)) return false;
        unsigned char bytes[sizeof(T)];
        // Copied out rather than read through a cast pointer, as a number may start at any offset,
        // such as an event's time right after its flag byte.
        std::memcpy(bytes, in_.data(), sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
        in_.remove_prefix(sizeof(T));
        return true;
    }
    [[nodiscard]] bool text(std::string& text) {
        uint32_t size = 0;
        // The length is compared with what remains after its own four bytes are taken, so a length
        // of 10 with 9 bytes left is refused before anything is copied.
        if (!number(size) || in_.size() < size) return false;
        text.assign(in_.data(), size);
        in_.remove_prefix(size);
        return true;
    }
    // Mirrors the writer's value(). Contents are built in locals and assigned once complete, so
    // the caller's value is untouched on failure.
    [[nodiscard]] bool value(Value& value, int depth) {
        uint8_t tag = 0;
        if (depth > kMostRecordNesting || !number(tag)) return false;
        switch (tag) {
            case kTagNull: value = Value(); return true;
            case kTagFalse: value = Value(false); return true;
            case kTagTrue: value = Value(true); return true;
            case kTagInteger: return read<int64_t>(value);
            case kTagUnsigned: return read<uint64_t>(value);
            case kTagReal: return read<double>(value);
            case kTagString: {
                std::string text;
                if (!this->text(text)) return false;
                value = Value(std::move(text));
                return true;
            }
            case kTagData: {
                std::string bytes;
                if (!text(bytes)) return false;
                value = Value(foundation::Data(bytes.begin(), bytes.end()));
                return true;
            }
            case kTagDate: {
                double seconds = 0;
                if (!number(seconds)) return false;
                value = Value(foundation::Date(seconds));
                return true;
            }
            case kTagArray: {
                uint32_t count = 0;
                // Each element takes at least its tag: a count past the bytes left is a lie.
                if (!number(count) || count > in_.size()) return false;
                foundation::Array array;
                // The check above bounds this allocation: a count of 4,000,000,000 with 10 bytes
                // left never gets here.
                array.reserve(count);
                for (uint32_t index = 0; index < count; ++index) {
                    array.emplace_back();
                    if (!this->value(array.back(), depth + 1)) return false;
                }
                value = Value(std::move(array));
                return true;
            }
            case kTagDictionary: {
                foundation::Dictionary dictionary;
                if (!this->dictionary(dictionary, depth)) return false;
                value = Value(std::move(dictionary));
                return true;
            }
            case kTagMeasurementValue: return measurementValue(value);
            default: return false;
        }
    }
    // The count needs no check against the bytes left because nothing is reserved from it: too
    // high a count fails when a key can no longer be read. Entries go straight into the caller's
    // dictionary, which may be partly filled on failure.
    [[nodiscard]] bool dictionary(foundation::Dictionary& dictionary, int depth) {
        uint32_t count = 0;
        if (!number(count)) return false;
        for (uint32_t index = 0; index < count; ++index) {
            std::string key;
            Value element;
            if (!text(key) || !value(element, depth + 1)) return false;
            // Written in key order, each key once: anything else is not a record of ours.
            if (!dictionary.empty() && !(dictionary.rbegin()->first < key)) return false;
            // The key is known to be greater than the last one, so the end is the exact place for
            // it and no search is needed.
            dictionary.emplace_hint(dictionary.end(), std::move(key), std::move(element));
        }
        return true;
    }
    bool atEnd() const { return in_.empty(); }

private:
    // T sets both the width taken and the Value constructor chosen, so it must match what the
    // writer put after that tag.
    template <class T>
    [[nodiscard]] bool read(Value& value) {
        T number = 0;
        if (!this->number(number)) return false;
        value = Value(number);
        return true;
    }
    [[nodiscard]] bool measurementValue(Value& value) {
        uint8_t type = 0;
        if (!number(type)) return false;
        DAVValueRef measurement;
        if (type == kDAVValueTypeDouble) {
            double contents = 0;
            if (!number(contents)) return false;
            measurement = DAVValue::initWithDouble(contents);
        } else if (type == kDAVValueTypeInt64) {
            int64_t contents = 0;
            if (!number(contents)) return false;
            measurement = DAVValue::initWithInt64(contents);
        } else if (type == kDAVValueTypeString) {
            std::string contents;
            if (!text(contents)) return false;
            measurement = DAVValue::initWithString(std::move(contents));
        } else {
            return false;
        }
        value = DAVValueObject(std::move(measurement));
        return true;
    }

    std::string_view in_;
};

// The order of these writes is the format; decodeEvent reads in the same order. Both dictionaries
// start at depth 0, so their direct elements are at depth 1.
std::optional<std::string> encode(const DAVIntakeEventRecord& event) {
    RecordWriter out;
    out.number(uint8_t((event.isPublic ? kFlagPublic : 0) | (event.ignoreEnabled ? kFlagIgnoreEnabled : 0) |
                       (event.ignoreInterceptor ? kFlagIgnoreInterceptor : 0)));
    out.number(event.timestamp);
    if (!out.text(event.origin) || !out.text(event.name) || !out.dictionary(event.parameters, 0) ||
        !out.dictionary(event.screenParameters, 0)) {
        return std::nullopt;
    }
    return out.take();
}

std::optional<std::string> encode(const DAVIntakeUserPropertyRecord& property) {
    RecordWriter out;
    out.number(property.timestamp);
    if (!out.text(property.origin) || !out.text(property.name) || !out.value(property.value, 0)) return std::nullopt;
    return out.take();
}

// Cannot fail, but returns an optional like the other overloads, since std::visit needs one result
// type for every alternative.
std::optional<std::string> encode(const DAVIntakeResetRecord& reset) {
    RecordWriter out;
    out.number(reset.timestamp);
    return out.take();
}

std::optional<DAVIntakeRecord> decodeEvent(RecordReader& in) {
    DAVIntakeEventRecord event;
    uint8_t flags = 0;
    // An unknown flag bit refuses the record instead of being dropped: 8 & ~7 is 8, not zero. The
    // short-circuit chain also keeps the reads in order and stops at the first failure.
    if (!in.number(flags) || (flags & ~(kFlagPublic | kFlagIgnoreEnabled | kFlagIgnoreInterceptor)) != 0 ||
        !in.number(event.timestamp) || !in.text(event.origin) || !in.text(event.name) ||
        !in.dictionary(event.parameters, 0) || !in.dictionary(event.screenParameters, 0)) {
        return std::nullopt;
    }
    event.isPublic = (flags & kFlagPublic) != 0;
    event.ignoreEnabled = (flags & kFlagIgnoreEnabled) != 0;
    event.ignoreInterceptor = (flags & kFlagIgnoreInterceptor) != 0;
    return event;
}

// Accepts a value of any kind, not just a measurement value or null; takeInRecord in the replay
// code checks again when it builds the attribute.
std::optional<DAVIntakeRecord> decodeUserProperty(RecordReader& in) {
    DAVIntakeUserPropertyRecord property;
    if (!in.number(property.timestamp) || !in.text(property.origin) || !in.text(property.name) ||
        !in.value(property.value, 0)) {
        return std::nullopt;
    }
    return property;
}

std::optional<DAVIntakeRecord> decodeReset(RecordReader& in) {
    DAVIntakeResetRecord reset;
    if (!in.number(reset.timestamp)) return std::nullopt;
    return reset;
}

}  // namespace

// Reset is what remains after the two tests, so a new alternative in the variant would be reported
// as Reset until it gets a test here.
DAVIntakeRecordKind DAVIntakeRecordKindOf(const DAVIntakeRecord& record) {
    if (std::holds_alternative<DAVIntakeEventRecord>(record)) return DAVIntakeRecordKind::Event;
    if (std::holds_alternative<DAVIntakeUserPropertyRecord>(record)) return DAVIntakeRecordKind::UserProperty;
    return DAVIntakeRecordKind::Reset;
}

// The bytes do not say which kind they are: the caller has to keep DAVIntakeRecordKindOf's answer
// beside them and hand it back to decode. An alternative without an encode overload does not
// compile.
std::optional<std::string> DAVEncodeIntakeRecord(const DAVIntakeRecord& record) {
    return std::visit([](const auto& what) { return encode(what); }, record);
}

std::optional<DAVIntakeRecord> DAVDecodeIntakeRecord(DAVIntakeRecordKind kind, std::string_view bytes) {
    RecordReader in(bytes);
    std::optional<DAVIntakeRecord> record;
    switch (kind) {
        case DAVIntakeRecordKind::Event: record = decodeEvent(in); break;
        case DAVIntakeRecordKind::UserProperty: record = decodeUserProperty(in); break;
        case DAVIntakeRecordKind::Reset: record = decodeReset(in); break;
        // The enum can hold any byte value, so a kind taken from a file may match none of the
        // cases.
        default: return std::nullopt;
    }
    // Leftover bytes refuse the record even when every field was read: a reset is exactly 8 bytes,
    // so 7 fail in the read and 9 fail here.
    if (!record || !in.atEnd()) return std::nullopt;
    return record;
}
