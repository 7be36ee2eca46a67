#pragma once
// The in-memory message record of the field-accessor layer, independent of nanopb's
// generated structures.
//
// NANOMessageInfo holds one value slot per field index (a null slot is an absent
// field), the message's FIELDS_TYPE array (one type code per field index) and the
// message's name, which is also the mark by which a record's kind is recognised.
//
// What a slot holds, by the field's kind:
//   bool, enum, int32, uint32, int64, uint64, double: a heap cell of 8 bytes (32-bit
//     values zero-extended, a bool as 0 or 1);
//   float: a heap cell of 4 bytes;
//   string, bytes: a NANOArrayInfo whose `count` is the byte length and whose `data`
//     holds the bytes (a present value always has non-null `data`, also at length 0);
//   message: the sub-message's own NANOMessageInfo;
//   repeated: a NANOArrayInfo made at init and kept for the record's whole life,
//     with `count` element slots in `data`, each holding what a single value holds.
//
// A record owns everything reachable from it. All of it is allocated with the C
// allocator (calloc/malloc) and released with free().

#include <cstdint>

struct NANOArrayInfo {
    uint32_t fillIndex;  // while decoding a repeated field: the next element slot to fill
    uint32_t count;      // element count, or byte length of a string or bytes value
    void* data;          // element slots, or the bytes
};

struct NANOMessageInfo {
    void** values;              // one slot per field index
    const int32_t* fieldTypes;  // the message's FIELDS_TYPE array
    const char* messageName;    // one constant per message kind, such as "LogEvent"
};

// FIELDS_TYPE codes: one label bit and one kind bit.
enum : int32_t {
    NANOFieldOptional = 0x2,
    NANOFieldRepeated = 0x8,
    NANOFieldBool = 0x20,
    NANOFieldEnum = 0x40,
    NANOFieldInt32 = 0x80,
    NANOFieldUInt32 = 0x100,
    NANOFieldInt64 = 0x200,  // also sint64
    NANOFieldUInt64 = 0x400,
    NANOFieldFloat = 0x800,
    NANOFieldDouble = 0x1000,
    NANOFieldString = 0x2000,
    NANOFieldMessage = 0x4000,
    NANOFieldBytes = 0x8000,
};

// The value kind that a type code's kind bit names.
enum class NANOValueKind { Bool, Enum, Int32, UInt32, Int64, UInt64, Float, Double, String, Message, Bytes, Unknown };

constexpr NANOValueKind NANOValueKindOf(int32_t code) {
    if (code & NANOFieldBool) return NANOValueKind::Bool;
    if (code & NANOFieldInt32) return NANOValueKind::Int32;
    if (code & NANOFieldUInt32) return NANOValueKind::UInt32;
    if (code & NANOFieldInt64) return NANOValueKind::Int64;
    if (code & NANOFieldUInt64) return NANOValueKind::UInt64;
    if (code & NANOFieldFloat) return NANOValueKind::Float;
    if (code & NANOFieldDouble) return NANOValueKind::Double;
    if (code & NANOFieldEnum) return NANOValueKind::Enum;
    if (code & NANOFieldString) return NANOValueKind::String;
    if (code & NANOFieldBytes) return NANOValueKind::Bytes;
    if (code & NANOFieldMessage) return NANOValueKind::Message;
    return NANOValueKind::Unknown;
}

constexpr bool NANOIsRepeated(int32_t code) { return (code & NANOFieldRepeated) != 0; }
