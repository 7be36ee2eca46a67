#include "diagnostics/VEDLedgerEscaping.h"

#include <cstdint>

#include "platform/foundation/Text.h"

namespace {

bool needsEscape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"': case '#': case '%': case '<': case '>': case '[': case '\\': case ']':
        case '^': case '`': case '{': case '|': case '}': case '/':
            return true;
        default:
            return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string VEDLedgerEscapedAccountName(std::string_view account) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char ch : account) {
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
    std::string text;
    for (size_t i = 0; i < component.size(); ++i) {
        if (component[i] != '%') {
            text += component[i];
            continue;
        }
        if (i + 2 >= component.size()) return std::nullopt;
        const int high = hexValue(component[i + 1]);
        const int low = hexValue(component[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += char(uint8_t(high << 4 | low));
        i += 2;
    }
    if (!foundation::isValidUTF8(text)) return std::nullopt;
    return text;
}
