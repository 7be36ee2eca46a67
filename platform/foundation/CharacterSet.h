#pragma once
// foundation::CharacterSet: a set of ASCII bytes, as used to percent-encode the parts of
// a URL. Bytes of 0x80 and above (the UTF-8 form of non-ASCII characters) are never in
// a set.
//
// The URL sets are the platform's:
//   URLHostAllowedCharacterSet      letters, digits and  - . _ ~ ! $ & ' ( ) * + , ; = : [ ]
//   URLQueryAllowedCharacterSet     letters, digits and  - . _ ~ ! $ & ' ( ) * + , ; = : @ / ?
//   URLFragmentAllowedCharacterSet  the same as the query set
//   URLPathAllowedCharacterSet      letters, digits and  - . _ ~ ! $ & ' ( ) * + , = : @ /
//   URLUserAllowedCharacterSet      letters, digits and  - . _ ~ ! $ & ' ( ) * + , ; =
//
// percentEncode() turns every byte of the text outside the set into "%" and two
// upper-case hexadecimal digits. percentDecode() undoes any "%XX" escape; it answers
// nothing for a "%" without two hexadecimal digits after it or when the decoded bytes
// are not well-formed UTF-8 (as the platform's removingPercentEncoding does).

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class CharacterSet {
public:
    CharacterSet() = default;
    static CharacterSet characterSetWithCharactersInString(std::string_view characters);

    static const CharacterSet& URLHostAllowedCharacterSet();
    static const CharacterSet& URLQueryAllowedCharacterSet();
    static const CharacterSet& URLFragmentAllowedCharacterSet();
    static const CharacterSet& URLPathAllowedCharacterSet();
    static const CharacterSet& URLUserAllowedCharacterSet();

    bool contains(unsigned char byte) const { return byte < 128 && members_.test(byte); }
    CharacterSet adding(std::string_view characters) const;
    CharacterSet removing(std::string_view characters) const;

private:
    std::bitset<128> members_;
};

std::string percentEncode(std::string_view text, const CharacterSet& allowed);
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace foundation
