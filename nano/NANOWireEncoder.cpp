/*
 * Encodes a record tree as protobuf bytes by following a per-kind plan: a list of steps, each with
 * a field index, an encoding and a ready-made key. encodeRecord first runs the sizing walk, which
 * refuses records that cannot be encoded and adds up lengths, then grows the buffer once and runs
 * the writing walk over the same steps. One TreeEncoder carries the sub-message sizes from the
 * first walk to the second, so both have to meet the sub-messages in the same order. The writing
 * walk does not check again what the sizing walk accepted, and it finds each plan already
 * published.
 */
#include "nano/NANOWireEncoder.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "nano/NANOCallbacks.h"
#include "nano/NANOFieldLayout.h"
#include "nano/NANOPrint.h"

// The plan's parts live in a named namespace: the plan itself is a global type.
namespace nano::wireplan {

// How one field's value goes on the wire.
enum class Encoding : uint8_t {
    Bool,
    // -1 takes ten bytes in this form and five in the zero-extended one.
    SignExtended32,  // int32 (and enums declared so): the 64-bit two's complement
    ZeroExtended32,  // uint32 (and enums declared so)
    ZigZag32,        // sint32
    Varint64,        // int64, uint64
    ZigZag64,        // sint64
    Fixed32,         // float, fixed32
    Fixed64,         // double, fixed64
    Bytes,           // string, bytes
    Message,
    RepeatedVarint,
    RepeatedBytes,
    RepeatedMessage,
    Unsupported,  // fails when the field holds a value
};

// Holds what depends on the kind alone, so that a walk has only to look up the value and copy the
// key.
struct Step {
    // The position in the record's `values` and in the kind's `fields`, not the tag.
    int index;
    Encoding encoding;
    // How many bytes of `key` count: one up to tag 15, two from tag 16 on, because 16 << 3 is
    // already 128.
    uint8_t keyLength;
    uint8_t key[5];  // the field's tag and wire type as a varint
    // Read only for the two message encodings, as the kind of the sub-message's record; not owned.
    const NANOMessageKind* messageKind;
};

}  // namespace nano::wireplan

// Filled completely before it is published and constant afterwards, so threads can share it
// without a lock. While `fits` is false, the sizing walk refuses every record of the kind.
struct NANOWirePlan {
    bool fits = false;                        // every index meets a nanopb field of its layout
    std::vector<int> repeated;                // the repeated indexes, ascending
    std::vector<nano::wireplan::Step> steps;  // in the nanopb field table's order
};

namespace nano {
namespace {

using wireplan::Encoding;
using wireplan::Step;

// Seven bits go into each byte: 127 gives 1, 128 gives 2, a value with its top bit set gives 10.
// Zero still takes a byte, hence the start at 1. The buffer is sized from this, so it must agree
// with writeVarint.
size_t varintLength(uint64_t value) {
    size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

// Low seven bits first, with 0x80 on each byte but the last: 300 becomes AC 02. The caller
// provides the room, at most ten bytes, and continues at the returned position.
uint8_t* writeVarint(uint8_t* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = uint8_t(value) | 0x80;
        value >>= 7;
    }
    *out++ = uint8_t(value);
    return out;
}

// Keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. The right shift gives all
// ones for a negative value, which flips the bits; the left shift is unsigned so that it cannot
// overflow. An int32 widened first gives the same number as the 32-bit formula.
uint64_t zigZag(int64_t value) { return (uint64_t(value) << 1) ^ uint64_t(value >> 63); }

// PB_LTYPE masks off the repetition and allocation bits, so a repeated integer gets the same
// varint key as a single one and goes out unpacked.
uint32_t wireTypeOf(pb_type_t type) {
    switch (PB_LTYPE(type)) {
        case PB_LTYPE_BOOL:
        case PB_LTYPE_VARINT:
        case PB_LTYPE_UVARINT:
        case PB_LTYPE_SVARINT: return PB_WT_VARINT;
        case PB_LTYPE_FIXED32: return PB_WT_32BIT;
        case PB_LTYPE_FIXED64: return PB_WT_64BIT;
        default: return PB_WT_STRING;
    }
}

// Repeated fields and the kinds with one wire form are settled by the record's type code. For the
// other integers the nanopb field decides, since one code covers several declarations: Sample's
// offset has an int64 code but is written zig-zag.
Encoding encodingOf(const NANOFieldInfo& field, const pb_field_iter_t& it) {
    const NANOValueKind kind = NANOValueKindOf(field.type);
    if (NANOIsRepeated(field.type)) {
        switch (kind) {
            case NANOValueKind::Message: return Encoding::RepeatedMessage;
            case NANOValueKind::String:
            case NANOValueKind::Bytes: return Encoding::RepeatedBytes;
            case NANOValueKind::Float:
            case NANOValueKind::Double: return Encoding::Unsupported;
            default: return Encoding::RepeatedVarint;
        }
    }
    switch (kind) {
        case NANOValueKind::String:
        case NANOValueKind::Bytes: return Encoding::Bytes;
        case NANOValueKind::Message: return Encoding::Message;
        case NANOValueKind::Bool: return Encoding::Bool;
        case NANOValueKind::Float: return Encoding::Fixed32;
        case NANOValueKind::Double: return Encoding::Fixed64;
        default: break;
    }
    // Has to come before the switch: it overrides both type and width, so the value goes out as
    // its low 32 bits even if the generated member is eight bytes wide.
    if (isWidenedUnsigned32(kind, it)) return Encoding::ZeroExtended32;
    const bool wide = it.data_size == 8;
    switch (PB_LTYPE(it.type)) {
        case PB_LTYPE_VARINT: return wide ? Encoding::Varint64 : Encoding::SignExtended32;
        case PB_LTYPE_UVARINT: return wide ? Encoding::Varint64 : Encoding::ZeroExtended32;
        case PB_LTYPE_SVARINT: return wide ? Encoding::ZigZag64 : Encoding::ZigZag32;
        case PB_LTYPE_FIXED32: return Encoding::Fixed32;
        case PB_LTYPE_FIXED64: return Encoding::Fixed64;
        default: return Encoding::Unsupported;
    }
}

// Goes over the fields twice: by index to check that the two layouts meet, then by nanopb table to
// make the steps. `scratch` is never filled; it gives the nanopb iterator a structure to point
// into.
NANOWirePlan* makePlan(const NANOMessageKind& kind) {
    auto* plan = new NANOWirePlan;
    // calloc may return null for a size of zero, which would look like a lack of memory.
    void* scratch = std::calloc(1, kind.nanopbSize ? kind.nanopbSize : 1);
    if (!scratch) return plan;
    plan->fits = true;
    for (int i = 0; i < kind.fieldCount; ++i) {
        pb_field_iter_t it;
        if (!fieldAt(kind, scratch, i, &it)) plan->fits = false;
        if (NANOIsRepeated(kind.fields[i].type)) plan->repeated.push_back(i);
    }
    pb_field_iter_t it;
    // Walking the table, not the indexes, puts Sample's flag (index 19, tag 1) before offset
    // (index 0, tag 20). For a message without fields the iterator does not start, which leaves a
    // plan without steps that encodes to nothing.
    if (plan->fits && pb_field_iter_begin_const(&it, kind.nanopbFields, scratch)) {
        do {
            for (int i = 0; i < kind.fieldCount; ++i) {
                const NANOFieldInfo& field = kind.fields[i];
                if (field.tag != it.tag) continue;
                Step step{i, encodingOf(field, it), 0, {}, field.messageKind};
                // Tag 20 as a varint field gives 20 << 3 = 160, so the key is A0 01 and its length
                // 2.
                step.keyLength =
                    uint8_t(writeVarint(step.key, (uint64_t(it.tag) << 3) | wireTypeOf(it.type)) - step.key);
                plan->steps.push_back(step);
                break;
            }
        } while (pb_field_iter_next(&it));
    }
    std::free(scratch);
    return plan;
}

// The kind's plan, made on first use; a plan that lost a race to another thread's is
// dropped, the kept one lives as long as the process.
const NANOWirePlan* planOf(const NANOMessageKind& kind) {
    // The acquire pairs with the release in the exchange below: a plan seen here is seen with its
    // vectors filled.
    if (const NANOWirePlan* plan = kind.wirePlan.load(std::memory_order_acquire)) return plan;
    NANOWirePlan* made = nullptr;
    try {
        made = makePlan(kind);
    } catch (const std::bad_alloc&) {
        // Nothing has been stored at this point, so a later encode of the kind tries again.
        return nullptr;
    }
    const NANOWirePlan* expected = nullptr;
    // A failed exchange puts the winner's pointer into `expected`, so all threads end up with one
    // plan. The weak form could fail without a winner and leave `expected` null.
    if (kind.wirePlan.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    delete made;
    return expected;
}

const NANOArrayInfo* arrayIn(const NANOMessageInfo* info, int index) {
    return static_cast<const NANOArrayInfo*>(info->values[index]);
}

// The element slots of a repeated field, or null when it has elements but no slots.
void* const* elementsOf(const NANOArrayInfo* array) {
    // An empty array may have no slots at all. It gets this non-null address instead, which the
    // callers' loops, running zero times, never read.
    static void* const kNone = nullptr;
    return array->count == 0 ? &kNone : static_cast<void* const*>(array->data);
}

// A single value's length on the wire, without its key; false when it cannot be written.
bool scalarLength(Encoding encoding, const void* value, size_t* length) {
    switch (encoding) {
        case Encoding::Bool: *length = 1; return true;
        // The cast to int32_t spreads bit 31 upward, so a cell of 0xFFFFFFFF counts as -1 and ten
        // bytes.
        case Encoding::SignExtended32:
            *length = varintLength(uint64_t(int64_t(int32_t(nano_cell_bits(value)))));
            return true;
        case Encoding::ZeroExtended32: *length = varintLength(uint32_t(nano_cell_bits(value))); return true;
        case Encoding::ZigZag32: *length = varintLength(zigZag(int32_t(nano_cell_bits(value)))); return true;
        case Encoding::Varint64: *length = varintLength(nano_cell_bits(value)); return true;
        case Encoding::ZigZag64: *length = varintLength(zigZag(int64_t(nano_cell_bits(value)))); return true;
        case Encoding::Fixed32: *length = 4; return true;
        case Encoding::Fixed64: *length = 8; return true;
        case Encoding::Bytes: {
            auto* record = static_cast<const NANOArrayInfo*>(value);
            // A null pointer fails even with a count of zero; an empty string that has a pointer
            // is one zero length byte.
            if (!record->data) return false;
            *length = varintLength(record->count) + record->count;
            return true;
        }
        default: return false;
    }
}

// Must write exactly what scalarLength measured, case by case; changing one means changing the
// other.
uint8_t* writeScalar(Encoding encoding, const void* value, uint8_t* out) {
    switch (encoding) {
        // Only the low byte counts, and any non-zero one is written as 1.
        case Encoding::Bool: *out++ = (nano_cell_bits(value) & 0xFF) != 0 ? 1 : 0; return out;
        case Encoding::SignExtended32: return writeVarint(out, uint64_t(int64_t(int32_t(nano_cell_bits(value)))));
        case Encoding::ZeroExtended32: return writeVarint(out, uint32_t(nano_cell_bits(value)));
        case Encoding::ZigZag32: return writeVarint(out, zigZag(int32_t(nano_cell_bits(value))));
        case Encoding::Varint64: return writeVarint(out, nano_cell_bits(value));
        case Encoding::ZigZag64: return writeVarint(out, zigZag(int64_t(nano_cell_bits(value))));
        // The first four bytes go out as they lie in memory, which is the wire's order on a
        // little-endian machine.
        case Encoding::Fixed32: std::memcpy(out, value, 4); return out + 4;
        case Encoding::Fixed64: std::memcpy(out, value, 8); return out + 8;
        case Encoding::Bytes: {
            auto* record = static_cast<const NANOArrayInfo*>(value);
            out = writeVarint(out, record->count);
            if (record->count) std::memcpy(out, record->data, record->count);
            return out + record->count;
        }
        default: return out;
    }
}

// The two walks over one record tree. The sizing walk keeps every sub-message's size in
// the order the writing walk meets them.
class TreeEncoder {
public:
    // Adds up one record and, through elementLength, everything below it. `total` is set only on
    // success.
    bool size(const NANOMessageKind& kind, const NANOMessageInfo* info, size_t* total) {
        // Planning each kind reached is also what lets write load the plan without a check.
        const NANOWirePlan* plan = planOf(kind);
        if (!info || !info->values || !plan || !plan->fits) return false;
        // Done before any length is added, in index order, so the missing array with the lowest
        // index is the one named. The steps below can then use their arrays without a null check.
        for (int index : plan->repeated) {
            if (!arrayIn(info, index)) {
                print("<ERROR> %s Encoder: '%s' should have been allocated", kind.name, kind.fields[index].name);
                return false;
            }
        }
        size_t length = 0;
        for (const Step& step : plan->steps) {
            const void* value = info->values[step.index];
            switch (step.encoding) {
                case Encoding::RepeatedVarint:
                case Encoding::RepeatedBytes:
                case Encoding::RepeatedMessage: {
                    auto* array = static_cast<const NANOArrayInfo*>(value);
                    void* const* elements = elementsOf(array);
                    if (!elements) return false;
                    for (uint32_t i = 0; i < array->count; ++i) {
                        size_t element = 0;
                        if (!elements[i] || !elementLength(step, elements[i], &element)) return false;
                        length += step.keyLength + element;
                    }
                    break;
                }
                default: {
                    // Null means the field is unset. A field set to zero or to an empty string is
                    // not null and is written.
                    if (!value) break;
                    size_t field = 0;
                    if (!elementLength(step, value, &field)) return false;
                    length += step.keyLength + field;
                }
            }
        }
        *total = length;
        return true;
    }

    // Must follow a successful size() on the same encoder with the same record. Returns the
    // position after the last byte.
    uint8_t* write(const NANOMessageKind& kind, const NANOMessageInfo* info, uint8_t* out) {
        const NANOWirePlan* plan = kind.wirePlan.load(std::memory_order_acquire);
        for (const Step& step : plan->steps) {
            const void* value = info->values[step.index];
            switch (step.encoding) {
                case Encoding::RepeatedVarint:
                case Encoding::RepeatedBytes:
                case Encoding::RepeatedMessage: {
                    auto* array = static_cast<const NANOArrayInfo*>(value);
                    void* const* elements = elementsOf(array);
                    for (uint32_t i = 0; i < array->count; ++i) out = writeElement(step, elements[i], out);
                    break;
                }
                default:
                    if (value) out = writeElement(step, value, out);
            }
        }
        return out;
    }

private:
    // One value or element, key excluded; a sub-message's size is computed here once.
    bool elementLength(const Step& step, const void* value, size_t* length) {
        switch (step.encoding) {
            case Encoding::Message:
            case Encoding::RepeatedMessage: {
                // The slot is taken before going down, so a parent comes before its children: if A
                // holds B and C follows A, the slots are A, B, C, although B's size is known
                // before A's.
                const size_t slot = sizes_.size();
                sizes_.push_back(0);
                size_t inner = 0;
                if (!size(*step.messageKind, static_cast<const NANOMessageInfo*>(value), &inner)) return false;
                // Stored by index, because the recursion may have grown the vector and moved its
                // elements.
                sizes_[slot] = inner;
                *length = varintLength(inner) + inner;
                return true;
            }
            case Encoding::RepeatedVarint: *length = varintLength(nano_cell_bits(value)); return true;
            case Encoding::RepeatedBytes: return scalarLength(Encoding::Bytes, value, length);
            default: return scalarLength(step.encoding, value, length);
        }
    }

    uint8_t* writeElement(const Step& step, const void* value, uint8_t* out) {
        std::memcpy(out, step.key, step.keyLength);
        out += step.keyLength;
        switch (step.encoding) {
            case Encoding::Message:
            case Encoding::RepeatedMessage:
                // Taken before the recursive call, which goes on to take the sizes of the
                // sub-messages inside this one.
                out = writeVarint(out, sizes_[next_++]);
                return write(*step.messageKind, static_cast<const NANOMessageInfo*>(value), out);
            case Encoding::RepeatedVarint: return writeVarint(out, nano_cell_bits(value));
            case Encoding::RepeatedBytes: return writeScalar(Encoding::Bytes, value, out);
            default: return writeScalar(step.encoding, value, out);
        }
    }

    // One entry for each sub-message met; the top record's own size is returned as the total
    // instead.
    std::vector<size_t> sizes_;
    // Only moves forward, so an encoder serves one size and one write.
    size_t next_ = 0;
};

}  // namespace

int encodeRecord(const NANOMessageKind& kind, const NANOMessageInfo* info, foundation::Data* buffer) {
    if (!buffer) return -1;
    // Emptied before anything can fail, so that the early returns leave no old bytes.
    buffer->clear();
    try {
        TreeEncoder encoder;
        size_t total = 0;
        // Compared before the cast, because the length is returned as an int and -1 means failure.
        if (!encoder.size(kind, info, &total) || total > size_t(INT_MAX)) return -1;
        buffer->resize(total);
        // Both walks must end at the same byte; otherwise the lengths written inside do not fit
        // and the bytes are dropped.
        if (encoder.write(kind, info, buffer->data()) != buffer->data() + total) {
            buffer->clear();
            return -1;
        }
        return int(total);
    } catch (const std::bad_alloc&) {
        buffer->clear();
        return -1;
    }
}

}  // namespace nano
