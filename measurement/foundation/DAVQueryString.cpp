/*
 * Builds URL query strings from dictionaries and parses them back. Building encodes keys and
 * values byte by byte; parsing splits the text first and unescapes each part afterwards, so an
 * escaped separator stays inside its value: "k=a%26b" gives "a&b" for "k".
 */
#include "measurement/foundation/DAVQueryString.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"

namespace {

bool staysInURL(unsigned char c) {
    // strchr also matches the terminating NUL, so without the zero check a NUL byte would go out
    // unescaped.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("!#$&'()*+,-./:;=?@_~", c) != nullptr);
}

}  // namespace

std::string DAVNetworkURLEncode(const foundation::Value& object) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : object.description()) {
        if (staysInURL(c)) {
            encoded += char(c);
        } else {
            encoded += '%';
            // The high half of the byte comes first: 0xC3 gives 12 and 3, written "%C3". An
            // unsigned byte keeps the index within 0 to 15.
            encoded += digits[c >> 4];
            encoded += digits[c & 0xF];
        }
    }
    return encoded;
}

std::string dav_queryString(const foundation::Dictionary& dictionary) {
    std::string query;
    for (const auto& [key, value] : dictionary) {
        if (!query.empty()) query += "&";
        query += DAVNetworkURLEncode(foundation::Value(key)) + "=" + DAVNetworkURLEncode(value);
    }
    return query;
}

foundation::Dictionary dav_dictionaryWithHttpArgumentsString(std::string_view query) {
    foundation::Dictionary arguments;
    const auto pieces = foundation::componentsSeparatedByString(query, "&");
    // Later assignments overwrite earlier ones, so walking backwards leaves the first occurrence:
    // "a=1&a=2" stores 2, then 1.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        if (piece->empty()) continue;
        const size_t equals = piece->find('=');
        std::string_view text(*piece);
        // Without "=" the position is npos, and substr takes the whole piece as the key.
        std::string_view key = text.substr(0, equals);
        std::string_view value = equals == std::string::npos ? std::string_view() : text.substr(equals + 1);
        arguments.insert_or_assign(dav_stringByUnescapingFromURLArgument(key).value_or(""),
                                   foundation::Value(dav_stringByUnescapingFromURLArgument(value).value_or("")));
    }
    return arguments;
}

std::optional<std::string> dav_stringByUnescapingFromURLArgument(std::string_view text) {
    // A "+" standing for a space is never part of an escape ("%2B" is the plus sign itself), so
    // it is replaced before the escapes are decoded.
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return foundation::percentDecode(spaced);
}
