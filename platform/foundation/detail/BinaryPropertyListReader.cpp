/*
 * Turns the bytes of a binary property list into a Value tree. Reader::read checks the header and
 * trailer, loads the table of object offsets, then starts at the top object; object() decodes one
 * object by its marker and collection() calls it again for each member, so the tree is built depth
 * first. The offset table, the marks of the collections being read and the remaining budget are
 * shared by the whole recursion. A failure at any depth empties every result above it, and the
 * first reason given is the one reported.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/foundation/detail/BinaryPropertyList.h"
#include "platform/foundation/detail/NestingLimit.h"
#include "platform/foundation/detail/UTF8.h"

namespace foundation::detail {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// Shared references expand the tree: every reference is read into a copy of its object.
// What the copies may take in memory, in bytes: proportional to the input, with a floor
// so that a small file may share a large object a few times. Each object is charged its
// Value and its payload before it is copied.
constexpr uint64_t kBudgetPerSourceByte = 32;
constexpr uint64_t kBudgetFloor = 16 << 20;

// Serves one read: the budget is not refilled and the first failure stays. The bytes are borrowed
// and must outlive the reader.
class Reader {
public:
    // The budget is set once from the larger of the two sizes: 1000 bytes of input give 32000 +
    // 16777216 bytes.
    Reader(const uint8_t* bytes, size_t size, size_t sourceSize)
        : bytes_(bytes), size_(size), budget_(kBudgetPerSourceByte * std::max(size, sourceSize) + kBudgetFloor) {}

    std::optional<Value> read() {
        // The shortest accepted input is 41 bytes: header, one object byte and trailer. Testing
        // the size first keeps memcmp and the trailer subtraction inside the buffer.
        if (size_ < kHeaderSize + 1 + kTrailerSize || std::memcmp(bytes_, "bplist00", kHeaderSize) != 0) {
            return fail("not a binary property list (bad header or too short)");
        }
        const uint8_t* trailer = bytes_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        uint64_t objectCount = bigEndian(trailer + 8, 8);
        uint64_t topObject = bigEndian(trailer + 16, 8);
        uint64_t tableOffset = bigEndian(trailer + 24, 8);
        // Must come before the division by offsetSize_ below; the upper bound of 8 also keeps each
        // number within the 64 bits bigEndian can return.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return fail("bad trailer sizes");
        if (objectCount == 0 || topObject >= objectCount) return fail("bad object count or top object");
        // The order of the tests keeps the subtraction from wrapping, and dividing instead of
        // multiplying keeps a huge count from overflowing. In a 100-byte input with the table at
        // 60 and 1-byte offsets, at most (100 - 32 - 60) / 1 = 8 objects fit.
        if (tableOffset < kHeaderSize || tableOffset > size_ - kTrailerSize ||
            objectCount > (size_ - kTrailerSize - tableOffset) / offsetSize_) {
            return fail("offset table outside the data");
        }
        // The object area ends where the offset table starts; fits() measures against this, so it
        // has to be set before any object is read.
        objectsEnd_ = size_t(tableOffset);
        offsets_.resize(size_t(objectCount));
        for (size_t i = 0; i < offsets_.size(); ++i) {
            uint64_t offset = bigEndian(bytes_ + objectsEnd_ + i * offsetSize_, offsetSize_);
            // Each offset is checked here once, which is why object() may read a marker byte
            // without testing its position.
            if (offset < kHeaderSize || offset >= objectsEnd_) return fail("object offset outside the data");
            offsets_[i] = size_t(offset);
        }
        onPath_.assign(offsets_.size(), false);
        return object(size_t(topObject), 0);
    }

    std::string failure;

private:
    std::optional<Value> fail(std::string reason) {
        // Callers up the recursion may fail again with a vaguer reason; keeping the first one
        // names the real cause.
        if (failure.empty()) failure = std::move(reason);
        return std::nullopt;
    }

    // Does no bounds check, so callers establish that `count` bytes are present. The bytes 01 02
    // give 258.
    static uint64_t bigEndian(const uint8_t* p, size_t count) {
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) value = (value << 8) | p[i];
        return value;
    }

    // True when `count` bytes starting at `position` lie within the object area.
    bool fits(size_t position, uint64_t count) const {
        // Subtracts instead of adding, since position + count could wrap for a huge count.
        return position <= objectsEnd_ && count <= objectsEnd_ - position;
    }

    // The element count of a data, string or collection object whose marker is at `position`;
    // `position` moves past the marker (and the extended count).
    std::optional<uint64_t> count(size_t& position) {
        uint8_t info = bytes_[position] & 0x0F;
        ++position;
        // Values 0 to 14 are the count itself; 15 says that an integer object with the count
        // follows. The bytes 5F 10 14 start a string of 20 characters, and position moves on by 3.
        if (info != 0x0F) return info;
        // The marker may be the last byte of the object area, so the next one is tested before it
        // is read.
        if (!fits(position, 1) || (bytes_[position] & 0xF0) != 0x10) return std::nullopt;
        size_t width = size_t(1) << (bytes_[position] & 0x0F);
        if (width > 8 || !fits(position + 1, width)) return std::nullopt;
        uint64_t value = bigEndian(bytes_ + position + 1, width);
        position += 1 + width;
        return value;
    }

    std::optional<Value> integer(size_t position, size_t width) {
        if (width > 16 || !fits(position, width)) return fail("integer outside the data");
        const uint8_t* p = bytes_ + position;
        // Widths 1, 2 and 4 are unsigned, so the byte FF reads as 255; only the 8-byte and 16-byte
        // forms can be negative.
        if (width < 8) return Value(int64_t(bigEndian(p, width)));
        if (width == 8) return Value(int64_t(bigEndian(p, 8)));
        uint64_t high = bigEndian(p, 8);
        uint64_t low = bigEndian(p + 8, 8);
        // With a zero upper half, 9223372036854775807 is still an Integer and the next number up
        // becomes Unsigned.
        if (high == 0) {
            if (low <= uint64_t(std::numeric_limits<int64_t>::max())) return Value(int64_t(low));
            return Value(low);
        }
        // An upper half of all ones is the sign extension of a negative number, which fits in 64
        // bits only if the lower half has its top bit set too.
        if (high == ~uint64_t(0) && low > uint64_t(std::numeric_limits<int64_t>::max())) return Value(int64_t(low));
        return fail("integer out of the 64-bit range");
    }

    // Accepts widths 4 and 8 only. It gives no reason on failure, so that the caller can say
    // whether a real or a date was bad.
    std::optional<double> real(size_t position, size_t width) {
        if (!fits(position, width)) return std::nullopt;
        if (width == 4) {
            uint32_t bits = uint32_t(bigEndian(bytes_ + position, 4));
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return double(value);
        }
        if (width == 8) {
            uint64_t bits = bigEndian(bytes_ + position, 8);
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        return std::nullopt;
    }

    // Takes `bytes` from the expansion budget; false once it is spent.
    bool charge(uint64_t bytes) {
        // Compared before subtracting, because the unsigned budget would otherwise wrap to a huge
        // value.
        if (bytes > budget_) return false;
        budget_ -= bytes;
        return true;
    }

    // Checks the index but not the position: collection() has already tested that its whole block
    // of references fits.
    std::optional<uint64_t> reference(size_t position) {
        uint64_t ref = bigEndian(bytes_ + position, refSize_);
        if (ref >= offsets_.size()) return std::nullopt;
        return ref;
    }

    std::optional<Value> object(size_t index, size_t depth) {
        // Charged at every visit, so an object referenced ten times pays ten times, as it is also
        // copied ten times.
        if (!charge(sizeof(Value))) return fail("object references expand too far");
        size_t position = offsets_[index];
        uint8_t marker = bytes_[position];
        uint8_t info = marker & 0x0F;
        // The upper four bits of the marker give the kind of object, the lower four its size or a
        // detail of the kind.
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08) return Value(false);
                if (marker == 0x09) return Value(true);
                return fail("unsupported object marker");
            case 0x1: return integer(position + 1, size_t(1) << info);
            case 0x2: {
                auto value = info <= 3 ? real(position + 1, size_t(1) << info) : std::nullopt;
                if (!value) return fail("bad real");
                return Value(*value);
            }
            case 0x3: {
                auto value = marker == 0x33 ? real(position + 1, 8) : std::nullopt;
                if (!value) return fail("bad date");
                // Dates are stored as seconds from the start of 2001; the constant moves them to
                // the 1970 base.
                return Value(Date(*value + Date::kTimeIntervalSince1970At2001));
            }
            case 0x4: {
                auto length = count(position);
                // count() has moved position to the first payload byte. The bounds are tested
                // first, then the budget, and only then is anything copied.
                if (!length || !fits(position, *length)) return fail("data outside the data");
                if (!charge(*length)) return fail("object references expand too far");
                return Value(Data(bytes_ + position, bytes_ + position + *length));
            }
            case 0x5: {
                auto length = count(position);
                if (!length || !fits(position, *length)) return fail("string outside the data");
                if (!charge(2 * *length)) return fail("object references expand too far");  // Latin-1 in UTF-8
                std::string text;
                // Each byte is taken as one code point, so bytes from 0x80 up become two: E9 turns
                // into C3 A9. The charge above assumes this for the whole string.
                for (uint64_t i = 0; i < *length; ++i) appendUTF8(text, bytes_[position + i]);
                return Value(std::move(text));
            }
            case 0x6: {
                auto length = count(position);
                // The length counts 16-bit units; comparing it with half the area first keeps the
                // doubling from wrapping.
                if (!length || *length > objectsEnd_ / 2 || !fits(position, *length * 2)) {
                    return fail("string outside the data");
                }
                // One unit takes at most three bytes in UTF-8, and a surrogate pair takes four for
                // its two units, so three per unit covers the worst case.
                if (!charge(3 * *length)) return fail("object references expand too far");  // UTF-16 in UTF-8
                std::vector<char16_t> units(static_cast<size_t>(*length));
                for (size_t i = 0; i < units.size(); ++i) {
                    units[i] = char16_t(bigEndian(bytes_ + position + 2 * i, 2));
                }
                return Value(utf8FromUTF16(units.data(), units.size()));
            }
            case 0x8: {
                // The lower four bits hold the byte count less one: 81 01 02 reads as {"CF$UID" =
                // 258}. position is still at the marker, hence the + 1.
                if (!fits(position + 1, size_t(info) + 1)) return fail("UID outside the data");
                return Value(
                    Dictionary{{"CF$UID", Value(int64_t(bigEndian(bytes_ + position + 1, size_t(info) + 1)))}});
            }
            case 0xA:
            case 0xD: return collection(index, position, marker >> 4 == 0xD, depth);
        }
        return fail("unsupported object marker");
    }

    std::optional<Value> collection(size_t index, size_t position, bool isDictionary, size_t depth) {
        // Only collections are limited, and the top object has depth 0; a scalar directly inside
        // the deepest allowed collection is still read.
        if (depth >= kMaximumNestingDepth) return fail("nesting too deep");
        // The marks cover just the collections now being read, from the top object down to here.
        // An object listed twice in one array is therefore fine, while one that leads back to
        // itself is refused.
        if (onPath_[index]) return fail("an object contains itself");
        auto length = count(position);
        uint64_t referenceCount = length ? *length * (isDictionary ? 2 : 1) : 0;
        // The length is tested before the product is used, so a doubling that wrapped above does
        // no harm. Three pairs with 2-byte references need 3 * 2 * 2 = 12 bytes.
        if (!length || *length > objectsEnd_ || !fits(position, referenceCount * refSize_)) {
            return fail("collection outside the data");
        }
        // From here to the reset at the end, failures leave the loops with break; a return in
        // between would leave the mark set.
        onPath_[index] = true;
        std::optional<Value> result;
        if (isDictionary) {
            Dictionary dictionary;
            size_t i = 0;
            for (; i < *length; ++i) {
                auto keyRef = reference(position + i * refSize_);
                // All key references come first, then all value references: with three pairs, key
                // 0 belongs to reference 3.
                auto valueRef = reference(position + (*length + i) * refSize_);
                if (!keyRef || !valueRef) {
                    fail("reference to a missing object");
                    break;
                }
                auto key = object(size_t(*keyRef), depth + 1);
                if (!key || !key->isString()) {
                    fail("dictionary key is not a string");
                    break;
                }
                auto value = object(size_t(*valueRef), depth + 1);
                if (!value) break;
                // When a key occurs twice, the later value wins.
                dictionary.insert_or_assign(*key->string(), std::move(*value));
            }
            // A break leaves i short of the length, so a partly read dictionary is dropped; an
            // empty one passes with 0 == 0.
            if (i == *length) result = Value(std::move(dictionary));
        } else {
            Array array;
            array.reserve(size_t(*length));
            size_t i = 0;
            for (; i < *length; ++i) {
                auto ref = reference(position + i * refSize_);
                if (!ref) {
                    fail("reference to a missing object");
                    break;
                }
                auto element = object(size_t(*ref), depth + 1);
                if (!element) break;
                array.push_back(std::move(*element));
            }
            if (i == *length) result = Value(std::move(array));
        }
        // Cleared after success and failure alike, so that another reference to the same object
        // can be read later.
        onPath_[index] = false;
        return result;
    }

    const uint8_t* bytes_;
    size_t size_;
    size_t objectsEnd_ = 0;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    // Position of each object in bytes_, by object index; references are indices into this table.
    std::vector<size_t> offsets_;
    std::vector<bool> onPath_;
    uint64_t budget_;
};

}  // namespace

std::optional<Value> readBinaryPropertyList(const uint8_t* bytes, size_t size, std::string& failure,
                                            size_t sourceSize) {
    Reader reader(bytes, size, sourceSize);
    auto value = reader.read();
    // `failure` is written only when reading failed; after a success the caller's string is as it
    // was.
    if (!value) failure = reader.failure.empty() ? "malformed binary property list" : reader.failure;
    return value;
}

}  // namespace foundation::detail
