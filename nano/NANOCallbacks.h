#pragma once
// Value functions and nanopb callbacks shared by every message module.
//
// Value functions work on one value slot (see NANOMessageInfo.h): the nano_set_*
// functions allocate the cell or string record when the slot is empty, then store
// the value (a bool as 0 or 1, a uint32 zero-extended; a string or bytes value gets
// length + 1 zeroed bytes, the extra zero byte not counted). They fail only when
// memory runs out.
//
// Decode callbacks (nanopb decode signature; the field's length is the stream's
// remaining byte count):
//   nano_decode_string, nano_decode_bytes: `*arg` is the address of the field's slot.
//     A slot already holding bytes skips the field (a single field that occurs twice
//     keeps its first value); a slot holding a record without bytes fails; otherwise
//     a new record receives the bytes. More than 1,048,576 bytes fail.
//   nano_decode_repeated_string, nano_decode_repeated_bytes, nano_decode_repeated_uint64:
//     `*arg` is the field's NANOArrayInfo. Without `data` (the counting pass) the
//     element is skipped and counted; with `data` (the filling pass) it is stored in
//     the element slot at `fillIndex`, which then advances. Every varint kind is read
//     as a 64-bit varint into an 8-byte cell.
// Encode callbacks (nanopb encode signature; `*arg` is the string record or the
// NANOArrayInfo): every value is written with its own tag, a repeated varint field
// unpacked; a missing record, a record without bytes or a missing element fails.
//
// nano_two_pass_encoding encodes a filled nanopb structure into `buffer`, sized
// exactly by a first counting pass; it returns the byte count, or -1 with `buffer`
// emptied.

#include <pb.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <cstddef>
#include <cstdint>

#include "nano/NANOMessageInfo.h"
#include "platform/foundation/Value.h"

// Longest single string or bytes value accepted from the wire.
inline constexpr size_t NANOMaxDecodedStringLength = 0x100000;

void nano_init_array_info(NANOArrayInfo* info);
void nano_free_string(NANOArrayInfo* string);

bool nano_set_bool(void** slot, bool value);
bool nano_set_uint32(void** slot, uint32_t value);
bool nano_set_uint64(void** slot, uint64_t value);
bool nano_set_float(void** slot, float value);
bool nano_set_double(void** slot, double value);
bool nano_set_string(void** slot, const void* bytes, size_t length);

// Readers of a value cell as the nano_set_* functions fill it: its 8 bytes (a bool, enum
// or integer kind; a bool is its lowest byte), or the float (4 bytes) or double it holds.
uint64_t nano_cell_bits(const void* cell);
float nano_cell_float(const void* cell);
double nano_cell_double(const void* cell);

bool nano_decode_string(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool nano_decode_bytes(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool nano_decode_repeated_string(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool nano_decode_repeated_bytes(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool nano_decode_repeated_uint64(pb_istream_t* stream, const pb_field_t* field, void** arg);

bool nano_encode_string(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
bool nano_encode_bytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
bool nano_encode_repeated_string(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
bool nano_encode_repeated_bytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
bool nano_encode_repeated_uint64(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

int nano_two_pass_encoding(const pb_msgdesc_t* fields, const void* pbStruct, foundation::Data* buffer);
