/*
 * Turns an account name into one folder name byte by byte, and back again through the percent
 * decoder.
 */
#include "diagnostics/VEDLedgerEscaping.h"

#include "platform/foundation/CharacterSet.h"

namespace {

// Also true for "%" itself, so that an escape can't be confused with the name's own text: "50%"
// becomes "50%25".
bool needsEscape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"':
        case '#':
        case '%':
        case '<':
        case '>':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
        case '/': return true;
        default: return false;
    }
}

}  // namespace

std::string VEDLedgerEscapedAccountName(std::string_view account) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char ch : account) {
        // Unsigned, so that bytes from 0x80 up give table indexes from 8 to 15 in the shift below,
        // not negative ones. The two UTF-8 bytes C3 A9 become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (needsEscape(c)) {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        } else {
            escaped += ch;
        }
    }
    return escaped;
}

std::optional<std::string> VEDLedgerUnescapedAccountName(std::string_view component) {
    return foundation::percentDecode(component);
}
