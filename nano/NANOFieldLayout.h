#pragma once
// How a field index of a message kind meets nanopb's generated field: found by the
// index's tag, and usable only when the generated layout fits the index's type code (a
// callback for strings, bytes and repeated fields; a static optional value with a
// presence flag and the right width otherwise). Shared by the module machinery and the
// wire encoder, so both refuse the same kinds.
//
// An unsigned 32-bit value (a uint32 or enum index) may also sit in a 64-bit unsigned
// field (nanopb's int_size IS_64): nanopb then reads any varint instead of refusing the
// whole message over one that does not fit 32 bits. The record keeps the low 32 bits and
// the value is written back zero-extended from them.

#include <pb.h>
#include <pb_common.h>

#include <cstddef>

#include "nano/NANOMessageKind.h"

namespace nano {

// Width of a single scalar in the nanopb structure.
constexpr size_t structWidth(NANOValueKind kind) {
    switch (kind) {
        case NANOValueKind::Bool: return sizeof(bool);
        case NANOValueKind::Enum:
        case NANOValueKind::Int32:
        case NANOValueKind::UInt32:
        case NANOValueKind::Float: return 4;
        default: return 8;
    }
}

// A 32-bit unsigned value held in a 64-bit unsigned field (see above).
inline bool isWidenedUnsigned32(NANOValueKind kind, const pb_field_iter_t& it) {
    return (kind == NANOValueKind::UInt32 || kind == NANOValueKind::Enum) && PB_LTYPE(it.type) == PB_LTYPE_UVARINT &&
           it.data_size == sizeof(uint64_t);
}

inline bool layoutFits(const NANOFieldInfo& field, const pb_field_iter_t& it) {
    const NANOValueKind kind = NANOValueKindOf(field.type);
    if (kind == NANOValueKind::Unknown) return false;
    if (NANOIsRepeated(field.type) || kind == NANOValueKind::String || kind == NANOValueKind::Bytes) {
        return PB_ATYPE(it.type) == PB_ATYPE_CALLBACK;
    }
    if (PB_ATYPE(it.type) != PB_ATYPE_STATIC || PB_HTYPE(it.type) != PB_HTYPE_OPTIONAL || !it.pSize) return false;
    if (kind == NANOValueKind::Message) {
        return PB_LTYPE_IS_SUBMSG(it.type) && field.messageKind && it.submsg_desc == field.messageKind->nanopbFields;
    }
    return it.data_size == structWidth(kind) || isWidenedUnsigned32(kind, it);
}

// The nanopb field of an index in a structure of the kind, when its layout fits.
inline bool fieldAt(const NANOMessageKind& kind, const void* pbStruct, int index, pb_field_iter_t* it) {
    const NANOFieldInfo& field = kind.fields[index];
    return pb_field_iter_begin_const(it, kind.nanopbFields, pbStruct) && pb_field_iter_find(it, field.tag) &&
           layoutFits(field, *it);
}

}  // namespace nano
