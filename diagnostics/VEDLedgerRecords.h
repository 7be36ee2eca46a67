#pragma once
// The framing of event files read back. A file is a sequence of records, each the byte
// length of an event as a base-128 varint (1 to 5 bytes, least significant group first,
// at most 2^32 - 1) followed by that many bytes. A process that ends while appending
// can leave the last record cut off; readers keep the whole records before it.

#include <cstddef>

#include "platform/foundation/Value.h"

// How many leading bytes of `file` are whole records: reading stops at the first record
// whose length prefix is cut off or malformed, or whose event runs past the end.
size_t VEDLedgerWholeRecordsLength(const foundation::Data& file);
