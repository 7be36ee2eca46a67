#pragma once
// Text helpers with the platform string's meanings, over UTF-8 std::string.
//
// Lengths: the platform's string length counts UTF-16 code units; what a person sees as
// one character is an extended grapheme cluster (ICU's character break rules). Bytes
// that are not well-formed UTF-8 count as one U+FFFD each, as the platform's decoding
// substitutes them.
//
// Number readings behave as the platform string's boolValue/intValue/integerValue/
// longLongValue/doubleValue: leading white space and newlines are skipped, the number
// is read as far as it goes and the rest is ignored; no number reads as 0 / NO.
// All functions are pure and safe to call from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

bool isValidUTF8(std::string_view text);

// UTF-16 conversions; unpaired surrogates become U+FFFD in the UTF-8 result.
std::u16string toUTF16(std::string_view text);
std::string fromUTF16(std::u16string_view units);

size_t utf16Length(std::string_view text);     // the platform string's `length`
size_t codePointCount(std::string_view text);  // Unicode scalar values
size_t graphemeCount(std::string_view text);   // user-perceived characters

// The code points of the text (a malformed byte is one U+FFFD, as everywhere here), and
// back: fromUTF32ForTesting writes surrogates and values past U+10FFFF as U+FFFD.
std::u32string toUTF32(std::string_view text);
std::string fromUTF32ForTesting(std::u32string_view codePoints);
// The text's first `count` code points (all of it when it has fewer).
std::string prefixOfCodePoints(std::string_view text, size_t count);

// Unicode general categories: a letter is Lu, Ll, Lt, Lm or Lo (combining marks are not
// letters); a decimal digit is Nd (any script's, not only 0-9).
bool isLetter(char32_t codePoint);
bool isDecimalDigit(char32_t codePoint);

// YES when, after white space, an optional sign and leading zeros, the text begins with
// "Y", "y", "T", "t" or a digit 1-9.
bool boolValue(std::string_view text);
// Optional sign and decimal digits up to the first non-digit, saturating at the type's
// limits.
int32_t intValue(std::string_view text);
int64_t integerValue(std::string_view text);
int64_t longLongValue(std::string_view text);
// A decimal number with optional fraction and exponent, or "inf"/"infinity"/"nan" in any
// case; overflow gives ±HUGE_VAL.
double doubleValue(std::string_view text);

// Negative, zero or positive, comparing the full case folding of both texts.
int caseInsensitiveCompare(std::string_view left, std::string_view right);

// The platform string's uppercaseString: full Unicode upper-case mapping without a locale,
// so a text may grow ("ß" → "SS").
std::string uppercaseString(std::string_view text);

// The pieces between occurrences of `separator`: "a,,b" → {"a", "", "b"}; a text without
// the separator (or an empty separator) gives {text}.
std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator);

// White space: tab and the Unicode space separators. Newlines: U+000A-U+000D, U+0085
// and the line and paragraph separators.
std::string trimmingWhitespace(std::string_view text);
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hexString(std::span<const uint8_t> bytes);
std::string hexString(std::string_view bytes);

}  // namespace foundation
