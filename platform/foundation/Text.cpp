/*
 * Converts, counts, classifies, trims, splits and parses UTF-8 text. The code point functions
 * decode through one helper, so a malformed byte counts the same in each of them. Functions that
 * encode their result again, such as the code point prefix, turn such bytes into U+FFFD, while
 * trimming and splitting copy the original bytes. Character classes, case and grapheme boundaries
 * come from ICU; numbers are scanned by hand as ASCII and whatever follows them is ignored. The
 * only state kept between calls is a C locale and one break iterator per thread.
 */
#include "platform/foundation/Text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/foundation/detail/UTF8.h"

namespace foundation {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes the code point at `position` and advances past it; a malformed byte reads as
// U+FFFD and is skipped alone.
char32_t nextCodePoint(std::string_view text, size_t& position) {
    if (auto codePoint = detail::decodeUTF8(text, position)) return *codePoint;
    ++position;
    return replacementCharacter;
}

// Tab is a control character, not a space separator, so it needs its own test. The category also
// covers the no-break space U+00A0.
bool isWhitespace(char32_t c) { return c == U'\t' || u_charType(UChar32(c)) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrNewline(char32_t c) {
    // Line feed to carriage return and U+0085 are control characters too, which the category test
    // below would miss.
    if (isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    auto type = u_charType(UChar32(c));
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view skippingLeadingWhitespace(std::string_view text) {
    size_t position = 0;
    while (position < text.size()) {
        // Decodes on a copy of the position, so the first code point that is not white space stays
        // in the result.
        size_t next = position;
        if (!isWhitespaceOrNewline(nextCodePoint(text, next))) break;
        position = next;
    }
    return text.substr(position);
}

// Works in one pass: `end` moves only at code points that are kept, so trimmed ones between them
// survive. "  a b " gives start 2 and end 5, hence "a b". Text with nothing to keep gives an empty
// string.
template <class Predicate>
std::string trimming(std::string_view text, Predicate isTrimmed) {
    size_t start = 0;
    size_t end = 0;  // one past the last code point that stays
    bool seenKept = false;
    size_t position = 0;
    while (position < text.size()) {
        size_t begin = position;
        if (!isTrimmed(nextCodePoint(text, position))) {
            if (!seenKept) start = begin, seenKept = true;
            end = position;
        }
    }
    return seenKept ? std::string(text.substr(start, end - start)) : std::string();
}

// Leading white space, an optional sign and digits, saturating at [minimum, maximum].
int64_t readInteger(std::string_view text, int64_t minimum, int64_t maximum) {
    text = skippingLeadingWhitespace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The largest magnitude allowed. It is computed unsigned because the minimum has no positive
    // counterpart in its own type: for int32_t it is 2147483648 when negative and 2147483647
    // otherwise.
    const uint64_t limit = negative ? uint64_t(0) - uint64_t(minimum) : uint64_t(maximum);
    uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, so the magnitude never passes the limit or wraps. With limit
        // 2147483647 and magnitude 214748364, digit 7 is accepted (2147483640 / 10 = 214748364),
        // but digit 8 saturates (2147483639 / 10 = 214748363).
        if (magnitude > (limit - digit) / 10) return negative ? minimum : maximum;
        magnitude = magnitude * 10 + digit;
    }
    // Negating as unsigned avoids signed overflow when the result is the minimum itself. Without
    // any digit the result is 0.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// Only `text` is lowered, and only in ASCII, so `prefix` must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

size_t digitsAt(std::string_view text, size_t position) {
    size_t count = 0;
    while (position + count < text.size() && text[position + count] >= '0' && text[position + count] <= '9') ++count;
    return count;
}

locale_t cLocale() {
    // Made on first use and kept for the life of the process; the static's initialization is
    // thread-safe.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// One character break iterator per thread: opening one loads the rules, which is slow.
UBreakIterator* characterBreakIterator() {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        // A failed open is remembered as null for the rest of the thread's life, and graphemeCount
        // then counts code points instead.
        return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(U_SUCCESS(status) ? opened : nullptr);
    }();
    return iterator.get();
}

}  // namespace

bool isValidUTF8(std::string_view text) { return detail::isValidUTF8(text); }

std::u16string toUTF16(std::string_view text) {
    std::u16string units;
    // The byte count is an upper bound: four bytes make at most two units, and shorter sequences
    // or a malformed byte make one.
    units.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        char32_t c = nextCodePoint(text, position);
        if (c >= 0x10000) {
            // Splits the 20 bits above 0x10000 into a surrogate pair. U+1F600 leaves 0xF600, whose
            // upper ten bits give 0xD83D and lower ten 0xDE00.
            units += char16_t(0xD800 + ((c - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += char16_t(c);
        }
    }
    return units;
}

std::string fromUTF16(std::u16string_view units) { return detail::utf8FromUTF16(units.data(), units.size()); }

// Equals toUTF16(text).size() without building the string.
size_t utf16Length(std::string_view text) {
    size_t length = 0;
    size_t position = 0;
    while (position < text.size()) length += nextCodePoint(text, position) >= 0x10000 ? 2 : 1;
    return length;
}

size_t codePointCount(std::string_view text) {
    size_t count = 0;
    size_t position = 0;
    while (position < text.size()) nextCodePoint(text, position), ++count;
    return count;
}

std::u32string toUTF32(std::string_view text) {
    std::u32string codePoints;
    codePoints.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) codePoints += nextCodePoint(text, position);
    return codePoints;
}

std::string fromUTF32ForTesting(std::u32string_view codePoints) {
    std::string text;
    text.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are written as U+FFFD.
        bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        detail::appendUTF8(text, scalar ? c : replacementCharacter);
    }
    return text;
}

std::string prefixOfCodePoints(std::string_view text, size_t count) {
    std::string prefix;
    size_t position = 0;
    for (size_t taken = 0; taken < count && position < text.size(); ++taken) {
        // Encoding again turns one malformed byte into the three bytes of U+FFFD, so the prefix
        // can have more bytes than the text it was taken from.
        detail::appendUTF8(prefix, nextCodePoint(text, position));
    }
    return prefix;
}

bool isLetter(char32_t codePoint) {
    switch (u_charType(UChar32(codePoint))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER: return true;
        default: return false;
    }
}

bool isDecimalDigit(char32_t codePoint) { return u_charType(UChar32(codePoint)) == U_DECIMAL_DIGIT_NUMBER; }

size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    UBreakIterator* iterator = characterBreakIterator();
    if (!iterator) return codePointCount(text);
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the caller's bytes without copying them, so `text` must stay valid until
    // it is closed.
    UText* utext = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    ubrk_setUText(iterator, utext, &status);
    size_t count = 0;
    if (U_SUCCESS(status)) {
        // The first boundary is the start of the text and is not counted; each later one ends a
        // grapheme. "e" followed by U+0301 counts as 1.
        for (int32_t boundary = ubrk_first(iterator); (boundary = ubrk_next(iterator)) != UBRK_DONE;) ++count;
    } else {
        count = codePointCount(text);
    }
    // Detach the text before it is closed, so the iterator never points at freed memory.
    UErrorCode detachStatus = U_ZERO_ERROR;
    ubrk_setText(iterator, u"", 0, &detachStatus);
    utext_close(utext);
    return count;
}

// Decided by the first character after white space, one sign and any zeros: "007" and "0Y" are
// true, "0.5" is false because it stops at the point.
bool boolValue(std::string_view text) {
    text = skippingLeadingWhitespace(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    while (!text.empty() && text.front() == '0') text.remove_prefix(1);
    if (text.empty()) return false;
    char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int32_t intValue(std::string_view text) {
    // The narrowing loses nothing, since the value is already held within the int32_t range.
    return int32_t(readInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t integerValue(std::string_view text) { return longLongValue(text); }

int64_t longLongValue(std::string_view text) {
    return readInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

double doubleValue(std::string_view text) {
    text = skippingLeadingWhitespace(text);
    size_t position = 0;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        position = 1;
    }
    std::string_view rest = text.substr(position);
    // A matching start is enough, so "Infinity" and "info" both give infinity. For "nan" the sign
    // is dropped.
    if (startsWithIgnoringCase(rest, "inf")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (startsWithIgnoringCase(rest, "nan")) return std::nan("");

    size_t integerDigits = digitsAt(text, position);
    size_t end = position + integerDigits;
    size_t fractionDigits = 0;
    if (end < text.size() && text[end] == '.') {
        fractionDigits = digitsAt(text, end + 1);
        // The point is taken when there is a digit on either side, so "5." and ".5" are numbers
        // but "." alone gives 0.
        if (integerDigits + fractionDigits > 0) end += 1 + fractionDigits;
    }
    if (integerDigits + fractionDigits == 0) return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        size_t exponentDigits = digitsAt(text, exponent);
        // An exponent without digits is left out: "2e+" reads as 2.
        if (exponentDigits > 0) end = exponent + exponentDigits;
    }
    // The scanned prefix holds only sign, digits, "." and an exponent, so strtod reads
    // all of it (never hexadecimal or words), in the C locale's notation.
    std::string number(text.substr(0, end));
    // `end` counts from the start of `text`, sign included, so strtod applies the sign itself.
    return strtod_l(number.c_str(), nullptr, cLocale());
}

// ICU compares with full case folding here, so U+00DF equals "ss", unlike the simple folding of
// the string search.
int caseInsensitiveCompare(std::string_view left, std::string_view right) {
    std::u16string a = toUTF16(left);
    std::u16string b = toUTF16(right);
    UErrorCode status = U_ZERO_ERROR;
    int result =
        u_strCaseCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), U_FOLD_CASE_DEFAULT, &status);
    // If ICU fails, the order falls back to a case-sensitive comparison of UTF-16 units.
    if (U_FAILURE(status)) return a.compare(b);
    return result;
}

std::string uppercaseString(std::string_view text) {
    std::u16string units = toUTF16(text);
    std::u16string upper(units.size(), u'\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_strToUpper(upper.data(), int32_t(upper.size()), units.data(), int32_t(units.size()), "", &status);
        // Upper case can be longer than its source: U+00DF becomes "SS". ICU then reports the
        // length it needs, and the next round runs with a buffer of that size.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            upper.resize(size_t(length));
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        upper.resize(size_t(length));
        return fromUTF16(upper);
    }
}

std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator) {
    std::vector<std::string> components;
    // An empty separator would be found at `start` each time without moving it, and the loop below
    // would never end.
    if (separator.empty()) {
        components.emplace_back(text);
        return components;
    }
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string_view::npos;) {
        components.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    // The rest is added even when empty, so n separators always give n + 1 components: ",a," gives
    // "", "a", "".
    components.emplace_back(text.substr(start));
    return components;
}

std::string trimmingWhitespace(std::string_view text) { return trimming(text, isWhitespace); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) { return trimming(text, isWhitespaceOrNewline); }

std::string hexString(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // The high half comes first, so 0xA7 gives "a7".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

std::string hexString(std::string_view bytes) {
    // Viewing the characters as unsigned bytes keeps values from 0x80 up from becoming negative
    // indexes into the digit table.
    return hexString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace foundation
