/*
 * Builds sets of ASCII bytes and uses them to percent-encode text, with a decoder for the way
 * back. The URL sets grow from one base of letters, digits and four marks; each is built on first
 * request and then shared by reference. Encoding asks the set about each byte, while decoding
 * needs no set and checks the escapes and then the finished bytes.
 */
#include "platform/foundation/CharacterSet.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/detail/UTF8.h"

namespace foundation {
namespace {

constexpr std::string_view kAlphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUnreserved = "-._~";
constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";

CharacterSet urlSet(std::string_view extra) {
    return CharacterSet::characterSetWithCharactersInString(kAlphanumerics).adding(kUnreserved).adding(extra);
}

// Answers -1 for anything that is not a hexadecimal digit, so that percentDecode can refuse with a
// sign check; 'b' gives 11.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

CharacterSet CharacterSet::characterSetWithCharactersInString(std::string_view characters) {
    return CharacterSet().adding(characters);
}

CharacterSet CharacterSet::adding(std::string_view characters) const {
    CharacterSet result = *this;
    // The bytes are read as unsigned: a negative plain char would pass the test below and become a
    // huge index.
    for (unsigned char c : characters) {
        if (c < 128) result.members_.set(c);
    }
    return result;
}

CharacterSet CharacterSet::removing(std::string_view characters) const {
    CharacterSet result = *this;
    for (unsigned char c : characters) {
        if (c < 128) result.members_.reset(c);
    }
    return result;
}

const CharacterSet& CharacterSet::URLHostAllowedCharacterSet() {
    static const NeverDestroyed<CharacterSet> set(urlSet(std::string(kSubDelimiters) + ":[]"));
    return *set;
}

const CharacterSet& CharacterSet::URLQueryAllowedCharacterSet() {
    static const NeverDestroyed<CharacterSet> set(urlSet(std::string(kSubDelimiters) + ":@/?"));
    return *set;
}

const CharacterSet& CharacterSet::URLFragmentAllowedCharacterSet() { return URLQueryAllowedCharacterSet(); }

const CharacterSet& CharacterSet::URLPathAllowedCharacterSet() {
    // Spelled out because ";" is absent here, unlike in kSubDelimiters: a ";" in a path becomes
    // "%3B".
    static const NeverDestroyed<CharacterSet> set(urlSet("!$&'()*+,=:@/"));
    return *set;
}

const CharacterSet& CharacterSet::URLUserAllowedCharacterSet() {
    static const NeverDestroyed<CharacterSet> set(urlSet(kSubDelimiters));
    return *set;
}

std::string percentEncode(std::string_view text, const CharacterSet& allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char byte : text) {
        if (allowed.contains(byte)) {
            out.push_back(char(byte));
        } else {
            out.push_back('%');
            // The high half comes first: byte 0xC3 is written as "%C3".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // The second digit sits at i + 2, so "%4" (size 2) is refused and "%41" (size 3) goes on.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexDigitValue(text[i + 1]);
        int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(char(high * 16 + low));
        i += 2;
    }
    // Checked on the whole result, since one character may span several escapes: "%C3%A9" passes,
    // "%C3" alone does not.
    if (!detail::isValidUTF8(out)) return std::nullopt;
    return out;
}

}  // namespace foundation
