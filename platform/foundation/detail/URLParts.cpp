/*
 * Splits a URL text into its parts and joins parts back into a text, without decoding any escapes.
 * parseURLParts first checks the bytes of the whole text, then cuts off the fragment, scheme,
 * authority and query in that order; what remains is the path. Optional parts keep "absent" apart
 * from "present but empty", so "p?" has an empty query and "p" has none. Brackets pass the byte
 * check and are then refused in each part except around a host.
 */
#include "platform/foundation/detail/URLParts.h"

#include <cctype>

namespace foundation::detail {
namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isURLCharacter(char c) {
    // isalnum depends on the locale and may accept bytes above 127, hence the second test.
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':  // unreserved
        case ':':
        case '/':
        case '?':
        case '#':
        case '[':
        case ']':
        case '@':  // general delimiters
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':  // sub-delimiters
        case '+':
        case ',':
        case ';':
        case '=':
        case '%': return true;
        default: return false;
    }
}

// Every byte may appear in a URL, and every "%" starts a two-digit escape.
bool hasOnlyURLCharacters(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isURLCharacter(text[i])) return false;
        // Both digits must lie inside the text: "%4" ends too early and is refused, "%41" passes.
        if (text[i] == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])))
            return false;
    }
    return true;
}

bool hasBrackets(std::string_view text) { return text.find_first_of("[]") != std::string_view::npos; }

size_t schemeLength(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

bool parsePort(std::string_view digits, std::optional<int>& port) {
    if (digits.empty()) return true;  // "host:" names no port
    // Five digits at most keep the sum within 99999, so it cannot overflow. Leading zeros count:
    // "00080" is port 80, "000080" is refused.
    if (digits.size() > 5) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    port = value;
    return true;
}

// Reads "user:password@host:port", where only the host is always set. On failure the parts may be
// half filled, so the caller must discard them.
bool parseAuthority(std::string_view authority, URLParts& parts) {
    // The last "@" ends the user info, so in "a@b@h" the user is "a@b" and the host "h".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        if (hasBrackets(userInfo)) return false;
        // The first colon separates the two, so a password may itself contain colons. Without a
        // colon, substr takes the whole text as the user.
        size_t colon = userInfo.find(':');
        parts.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) parts.password = std::string(userInfo.substr(colon + 1));
        authority = authority.substr(at + 1);
    }
    std::string_view portText;
    if (!authority.empty() && authority[0] == '[') {
        // For "[::1]:80" the bracket closes at 4, the host is "[::1]" with its brackets kept, and
        // the port text is "80". Only a port may follow the bracket.
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
        if (!rest.empty()) portText = rest.substr(1);
        parts.host = std::string(authority.substr(0, close + 1));
        // Looks between the outer brackets, which refuses a second "[" as in "[[::1]".
        if (hasBrackets(parts.host->substr(1, parts.host->size() - 2))) return false;
    } else {
        if (hasBrackets(authority)) return false;
        // Splitting at the last colon leaves any earlier one in the host, where the next check
        // refuses it: "a:b:80" gives host "a:b" and fails.
        size_t colon = authority.rfind(':');
        parts.host = std::string(authority.substr(0, colon));
        if (parts.host->find(':') != std::string::npos) return false;  // only a bracketed host holds one
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    return parsePort(portText, parts.port);
}

}  // namespace

std::optional<URLParts> parseURLParts(std::string_view text) {
    if (text.empty() || !hasOnlyURLCharacters(text)) return std::nullopt;
    URLParts parts;
    size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        if (parts.fragment->find('#') != std::string::npos || hasBrackets(*parts.fragment)) return std::nullopt;
        text = text.substr(0, hash);
    }
    if (size_t length = schemeLength(text)) {
        parts.scheme = std::string(text.substr(0, length));
        text = text.substr(length + 1);
    }
    if (text.starts_with("//")) {
        text = text.substr(2);
        // The authority ends at the first "/" or "?", which stays in the text for the steps below.
        // In "//h?q" the path is empty.
        size_t end = text.find_first_of("/?");
        if (!parseAuthority(text.substr(0, end), parts)) return std::nullopt;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    // Only the first "?" delimits; later ones belong to the query.
    size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    if (hasBrackets(text) || (parts.query && hasBrackets(*parts.query))) return std::nullopt;
    parts.path = std::string(text);
    return parts;
}

std::optional<std::string> joinURLParts(const URLParts& parts) {
    // Any one of these parts needs the "//", even when the host is missing and is written as
    // empty.
    bool hasAuthority = parts.host || parts.user || parts.password || parts.port;
    // Host "h" with path "p" would read back as host "hp".
    if (hasAuthority && !parts.path.empty() && parts.path[0] != '/') return std::nullopt;
    // The path's "//" would read back as the start of an authority.
    if (!hasAuthority && parts.path.starts_with("//")) return std::nullopt;
    std::string text;
    if (parts.scheme) text += *parts.scheme + ":";
    if (hasAuthority) {
        text += "//";
        // A password alone still gets its colon, giving ":secret@", so it does not read back as a
        // user.
        if (parts.user || parts.password) {
            text += parts.user.value_or("");
            if (parts.password) text += ":" + *parts.password;
            text += "@";
        }
        text += parts.host.value_or("");
        if (parts.port) text += ":" + std::to_string(*parts.port);
    }
    text += parts.path;
    // A present but empty query still writes its "?", and likewise the fragment its "#".
    if (parts.query) text += "?" + *parts.query;
    if (parts.fragment) text += "#" + *parts.fragment;
    return text;
}

}  // namespace foundation::detail
