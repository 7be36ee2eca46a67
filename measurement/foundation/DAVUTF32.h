#pragma once
// Lengths and bytes of text in little-endian UTF-32, as measurement counts the length of
// names and values. Pure; safe from any thread.

#include <cstdint>
#include <span>
#include <string_view>

// The number of Unicode scalar values (a character outside the Basic Multilingual Plane
// counts once); 0 for text that is not well-formed UTF-8.
size_t dav_UTF32Length(std::string_view text);
// Writes the text's characters in little-endian UTF-32 from the start of `buffer`: whole
// characters only, never past its end (4 bytes take the first character). Text that is
// not well-formed UTF-8 writes nothing.
void dav_getUTF32Bytes(std::string_view text, std::span<uint8_t> buffer);
