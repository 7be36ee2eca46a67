/*
 * Turns a Value tree into the bytes of a binary property list, or gives a reason why it has no
 * such form. The work takes two passes, because the width of a reference depends on how many
 * objects there are in the end. The first pass walks the tree recursively, encodes each scalar
 * through the append helpers and records a collection's children as object numbers. The second
 * lays the objects out in number order, noting where each starts, then adds the offset table and
 * the trailer. A value that cannot be encoded stops the walk, and no data is returned.
 */
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "platform/foundation/detail/BinaryPropertyList.h"
#include "platform/foundation/detail/UTF8.h"

namespace foundation::detail {

namespace {

// Zero still takes one byte, and 256 takes two. The width < 8 test must come first, since shifting
// a 64-bit value by 64 is undefined.
size_t bytesFor(uint64_t value) {
    size_t width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
    return width;
}

void appendBigEndian(std::string& out, uint64_t value, size_t width) {
    for (size_t i = width; i-- > 0;) out += char(uint8_t(value >> (8 * i)));
}

void appendMarker(std::string& out, uint8_t type, uint64_t count) {
    // A count of 15 already needs the long form, because a low nibble of 0xF says that an integer
    // object with the count follows. An array of 300 starts AF 11 01 2C.
    if (count < 15) {
        out += char(uint8_t(type << 4 | count));
        return;
    }
    out += char(uint8_t(type << 4 | 0x0F));
    size_t width = bytesFor(count);
    // Integers are stored in 1, 2, 4 or 8 bytes with the power of two in the marker, so a 3-byte
    // value is widened to 4.
    size_t power = width == 1 ? 0 : width == 2 ? 1 : width <= 4 ? 2 : 3;
    out += char(uint8_t(0x10 | power));
    appendBigEndian(out, count, size_t(1) << power);
}

void appendInteger(std::string& out, uint64_t bits, bool isUnsigned) {
    bool negative = !isUnsigned && int64_t(bits) < 0;
    if (isUnsigned && bits > uint64_t(std::numeric_limits<int64_t>::max())) {
        out += char(0x14);  // past the signed range: the 16-byte form
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, bits, 8);
        return;
    }
    // Shorter integers are read as unsigned, so a negative one needs all 8 bytes to keep its sign:
    // -1 becomes 13 and eight FF bytes.
    size_t width = negative ? 8 : bytesFor(bits);
    size_t power = width == 1 ? 0 : width == 2 ? 1 : width <= 4 ? 2 : 3;
    out += char(uint8_t(0x10 | power));
    appendBigEndian(out, bits, size_t(1) << power);
}

void appendDouble(std::string& out, uint8_t marker, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    out += char(marker);
    appendBigEndian(out, bits, 8);
}

bool appendString(std::string& out, const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        appendMarker(out, 0x5, text.size());
        out += text;
        return true;
    }
    // The units are collected before anything is written, because the marker needs their count and
    // invalid input must leave out untouched.
    std::vector<char16_t> units;
    size_t position = 0;
    while (position < text.size()) {
        auto c = decodeUTF8(text, position);
        if (!c) return false;
        if (*c < 0x10000) {
            units.push_back(char16_t(*c));
        } else {
            // A code point above 0xFFFF becomes a surrogate pair and counts as two units: U+1F600
            // leaves 0xF600, giving D83D and DE00.
            units.push_back(char16_t(0xD800 + ((*c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((*c - 0x10000) & 0x3FF)));
        }
    }
    appendMarker(out, 0x6, units.size());
    for (char16_t unit : units) appendBigEndian(out, unit, 2);
    return true;
}

// Objects are numbered depth-first with the root first; equal scalars share one object.
class Writer {
public:
    // Good for one call per Writer: the objects are not cleared afterwards, and the trailer names
    // object 0 as the root.
    std::optional<Data> write(const Value& root) {
        if (!addObject(root)) return std::nullopt;
        // Sized for the highest object number, not the count: 256 objects still fit one-byte
        // references.
        size_t refSize = bytesFor(objects_.size() - 1);
        std::string body = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& object : objects_) {
            offsets.push_back(body.size());
            body += object.encoded;
            for (size_t child : object.children) appendBigEndian(body, child, refSize);
        }
        uint64_t tableOffset = body.size();
        // The table comes after every object, so a width that holds its offset holds all the
        // others.
        size_t offsetSize = bytesFor(tableOffset);
        for (uint64_t offset : offsets) appendBigEndian(body, offset, offsetSize);
        // The trailer is 32 bytes: six zeros, the two widths, then the object count, the root's
        // number and the table's offset, eight bytes each.
        body.append(6, '\0');
        body += char(offsetSize);
        body += char(refSize);
        appendBigEndian(body, objects_.size(), 8);
        appendBigEndian(body, 0, 8);
        appendBigEndian(body, tableOffset, 8);
        return Data(body.begin(), body.end());
    }

    std::string failure;

private:
    struct Object {
        std::string encoded;           // a scalar's bytes, or a collection's marker
        std::vector<size_t> children;  // a collection's references
    };

    bool fail(std::string reason) {
        failure = std::move(reason);
        return false;
    }

    // Adds a scalar's encoding, reusing an equal one.
    size_t scalar(std::string encoded) {
        // The key is the whole encoding, marker included, so the integer 1 and the real 1.0 stay
        // separate objects. try_emplace copies the key, which leaves encoded free to be moved
        // below.
        auto [it, inserted] = scalars_.try_emplace(encoded, objects_.size());
        if (inserted) objects_.push_back(Object{std::move(encoded), {}});
        return it->second;
    }

    std::optional<size_t> addObject(const Value& value) {
        std::string encoded;
        switch (value.kind()) {
            case Value::Kind::Null: fail("null has no property-list form"); return std::nullopt;
            case Value::Kind::Object: fail("an object has no property-list form"); return std::nullopt;
            case Value::Kind::Bool: return scalar(std::string(1, char(value.boolValue() ? 0x09 : 0x08)));
            case Value::Kind::Integer: appendInteger(encoded, value.unsignedLongLongValue(), false); break;
            case Value::Kind::Unsigned: appendInteger(encoded, value.unsignedLongLongValue(), true); break;
            case Value::Kind::Real: appendDouble(encoded, 0x23, value.doubleValue()); break;
            case Value::Kind::Date: appendDouble(encoded, 0x33, value.date()->timeIntervalSinceReferenceDate()); break;
            case Value::Kind::Data:
                appendMarker(encoded, 0x4, value.data()->size());
                encoded.append(value.data()->begin(), value.data()->end());
                break;
            case Value::Kind::String:
                if (!appendString(encoded, *value.string())) {
                    fail("string is not valid UTF-8");
                    return std::nullopt;
                }
                break;
            case Value::Kind::Array: {
                // The slot is taken before the children are added, so a parent is numbered ahead
                // of them. It is reached by index because the recursion grows objects_ and may
                // move its elements.
                size_t index = objects_.size();
                objects_.push_back({});
                appendMarker(objects_[index].encoded, 0xA, value.array()->size());
                std::vector<size_t> children;
                for (const auto& element : *value.array()) {
                    auto child = addObject(element);
                    if (!child) return std::nullopt;
                    children.push_back(*child);
                }
                objects_[index].children = std::move(children);
                return index;
            }
            case Value::Kind::Dictionary: {
                size_t index = objects_.size();
                objects_.push_back({});
                appendMarker(objects_[index].encoded, 0xD, value.dictionary()->size());
                std::vector<size_t> keys, values;
                for (const auto& [key, element] : *value.dictionary()) {
                    // Keys take the same path as values, so a key whose encoding matches an
                    // earlier scalar reuses that object.
                    auto keyIndex = addObject(Value(key));
                    if (!keyIndex) return std::nullopt;
                    auto valueIndex = addObject(element);
                    if (!valueIndex) return std::nullopt;
                    keys.push_back(*keyIndex);
                    values.push_back(*valueIndex);
                }
                // The format wants all key references before all value references, though objects
                // are numbered pair by pair. As a root, {a: 1, b: 2} gets the references 1 3 2 4.
                keys.insert(keys.end(), values.begin(), values.end());
                objects_[index].children = std::move(keys);
                return index;
            }
        }
        return scalar(std::move(encoded));
    }

    std::vector<Object> objects_;
    std::map<std::string, size_t> scalars_;
};

}  // namespace

std::optional<Data> writeBinaryPropertyList(const Value& value, std::string& failure) {
    Writer writer;
    auto data = writer.write(value);
    // The caller's failure string is left as it was on success.
    if (!data) failure = writer.failure;
    return data;
}

}  // namespace foundation::detail
