#pragma once
// The encoder of every message kind. A record tree is encoded in two walks: the sizing
// walk computes each sub-message's encoded size once, bottom-up, and keeps the sizes in
// walk order; the writing walk writes into a buffer of exactly the total size, taking
// each sub-message's length from the kept sizes, so no part of the tree is encoded twice.
//
// The bytes are those that nanopb writes from the module's nanopb structures (setEncoders
// and encodeRepeated, the nested path, which sizes and writes each sub-message again at
// every level of nesting): fields in the order of the nanopb field table (ascending tags),
// each single value as its generated field declares it (sign-extended, zero-extended or
// zig-zag varint, fixed width), strings and sub-messages length-delimited, repeated
// integers one tag per element with the element's 64-bit cell as the varint.
//
// A kind's wire plan (its fields in table order with their encodings) is made on first
// use, once (any thread), and kept for the process.
//
// Fails as the nested path does, with -1 and `buffer` emptied: a null record; a kind
// whose generated layout does not fit its type codes; a repeated field without its array
// record, printing "<ERROR> <Message> Encoder: '<field>' should have been allocated"; a
// repeated field with elements but no element slots, or an empty slot; a repeated float
// or double field with elements; a string or bytes value without bytes; more than
// INT_MAX bytes; no memory. No locking: a record must not change while it is encoded.

#include "nano/NANOMessageKind.h"

namespace nano {

int encodeRecord(const NANOMessageKind& kind, const NANOMessageInfo* info, foundation::Data* buffer);

}  // namespace nano
