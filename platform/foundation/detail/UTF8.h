#pragma once
// UTF-8 checks and conversions shared by the serialisers and descriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation::detail {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

// Decodes one code point of well-formed UTF-8 at `position`, advancing it; nullopt on a malformed sequence.
std::optional<char32_t> decodeUTF8(std::string_view text, size_t& position);

void appendUTF8(std::string& out, char32_t codePoint);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromUTF16(const char16_t* units, size_t count);

}  // namespace foundation::detail
