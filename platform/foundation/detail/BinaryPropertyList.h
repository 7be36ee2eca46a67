#pragma once
// The binary property-list form ("bplist00"), read and written here rather than by
// libplist: libplist 2.2 cannot tell a signed from an unsigned 64-bit integer through
// its interface, loses the sign of sub-second fractions of dates before 2001, limits
// dates to 32-bit seconds, and has crashed on malformed binary input. The reader
// validates every offset, count and reference against the bytes, refuses cycles,
// nesting deeper than 512 levels and reference graphs that expand far beyond the
// input's size (an object referenced many times is copied at each reference: the
// copies together may take 32 bytes per input byte plus 16 MiB, counted in bytes of
// payload and values before anything is copied), and never reads outside the buffer.
//
// Integers: negative values are written in 8 bytes and read back as Integer; values
// past the signed range in the 16-byte form and read back as Unsigned; anything else
// is an Integer. Dates keep their full double. A UID (keyed-archive reference) reads
// as the dictionary {"CF$UID" = n}, as it appears in the XML form.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation::detail {

// nullopt and `failure` filled on malformed input. `sourceSize`, when larger than `size`,
// is the size of the input the bytes were made from (an XML form), which the expansion
// budget follows.
std::optional<Value> readBinaryPropertyList(const uint8_t* bytes, size_t size, std::string& failure,
                                            size_t sourceSize = 0);

// nullopt and `failure` filled when the value holds null, an object or a string that is not UTF-8.
std::optional<Data> writeBinaryPropertyList(const Value& value, std::string& failure);

}  // namespace foundation::detail
