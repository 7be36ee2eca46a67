#pragma once
// The generic message module: every function works on the records of any message
// kind, and each message's named module functions (NANOMessageKind.h) call these with
// their own kind. A parent reaches its sub-messages through their kinds' modules.
//
//   initMessage    fills a zeroed record: name, type array, zeroed values, an empty
//                  NANOArrayInfo in every repeated slot; false for a null record.
//   allocArrays    after the counting pass of a decode: gives every repeated field with
//                  elements exactly `count` zeroed element slots and sets `fillIndex` to 0,
//                  also in embedded sub-messages; a missing array record fails.
//   populate       after a decode: every single scalar whose presence flag is set gets a
//                  cell with the decoded value; a single sub-message is populated when
//                  present on the wire and freed (slot null) when not. Declared defaults
//                  of absent fields are not stored.
//   freeField      empties one field (a repeated field keeps its empty array record);
//                  an unknown index fails.
//   freeMessage    empties every field and frees the array records, the values and the
//                  record itself; false for null.
//   copyMessage    frees the destination record (null allowed), puts a new initialised
//                  record there and deep-copies every present field of the source, which
//                  must be a record of this kind.
//   setDecoders    points the decode callbacks of a zeroed nanopb structure at the
//                  record's slots; single sub-messages get a fresh sub-record.
//   decodeMessage  decodes bytes into the record: one pass, or, when the message or an
//                  embedded sub-message has repeated fields, a counting pass, allocArrays
//                  and a filling pass; then populate.
//   decodeRepeated nanopb decode callback for one element of a repeated field of this
//                  kind; `*arg` is the field's NANOArrayInfo.
//   setEncoders    fills a zeroed nanopb structure from the record.
//   encodeMessage  encodes the record into `buffer` (exactly sized) with one sizing walk
//                  and one writing walk over the record tree (NANOWireEncoder.h); the
//                  byte count, or -1 with `buffer` emptied. An empty message gives 0.
//   encodeMessageNestedForTesting  the same bytes through setEncoders, encodeRepeated and nanopb,
//                  which size and write every sub-message again at each level: kept as
//                  the reference the tests hold encodeMessage to, not for production use.
//   encodeRepeated nanopb encode callback writing every element of a repeated field of
//                  this kind.
// Failures print the texts that begin with "<ERROR>" on standard output. Repeated
// float and double fields are not supported (no message has them): their messages
// neither decode nor encode.
//
// Which nanopb field belongs to an index is found with nanopb's field iterator by the
// index's tag (NANOFieldLayout.h); a field whose generated layout does not fit its type
// code (a callback where a static value is expected, a value of another width) makes
// the operation fail rather than touch the wrong memory.

#include <pb.h>

#include <cstddef>
#include <cstdint>

#include "nano/NANOMessageKind.h"

namespace nano {

bool initMessage(const NANOMessageKind& kind, NANOMessageInfo* info);
bool allocArrays(const NANOMessageKind& kind, NANOMessageInfo* info);
void populate(const NANOMessageKind& kind, const void* pbStruct, NANOMessageInfo* info);
bool freeField(const NANOMessageKind& kind, NANOMessageInfo* info, int index);
bool freeMessage(const NANOMessageKind& kind, NANOMessageInfo* info);
bool copyMessage(const NANOMessageKind& kind, NANOMessageInfo** destination, const NANOMessageInfo* source);
bool setDecoders(const NANOMessageKind& kind, NANOMessageInfo* info, void* pbStruct);
bool decodeMessage(const NANOMessageKind& kind, const uint8_t* bytes, size_t length, NANOMessageInfo* info);
bool decodeRepeated(const NANOMessageKind& kind, pb_istream_t* stream, const pb_field_t* field, void** arg);
bool setEncoders(const NANOMessageKind& kind, const NANOMessageInfo* info, void* pbStruct);
int encodeMessage(const NANOMessageKind& kind, const NANOMessageInfo* info, foundation::Data* buffer);
int encodeMessageNestedForTesting(const NANOMessageKind& kind, const NANOMessageInfo* info, foundation::Data* buffer);
bool encodeRepeated(const NANOMessageKind& kind, pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// Whether the record is one of this kind (made by this kind's init or copy).
inline bool isRecordOfKind(const NANOMessageKind& kind, const NANOMessageInfo* info) {
    return info && info->messageName == kind.name && info->values;
}

}  // namespace nano
