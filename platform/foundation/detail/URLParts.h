#pragma once
// The split of a URL text into its parts, shared by URL and URLComponents. Every part is
// kept exactly as written (percent-encoded).

#include <optional>
#include <string>
#include <string_view>

namespace foundation::detail {

struct URLParts {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;  // present when the text has an authority ("//"), even empty
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Splits a URL text (RFC 3986 syntax). Answers nothing for the empty text and for a text
// that is no URL: a byte outside the characters a URL may hold (a space, a non-ASCII
// byte, one of  " < > \ ^ ` { | } ), a "%" without two hexadecimal digits, a second "#",
// "[" or "]" outside a bracketed host, a ":" in a host that is not bracketed, or a port
// that is not a number up to 65535.
std::optional<URLParts> parseURLParts(std::string_view text);

// Joins parts into a URL text; nothing when they cannot form one (a path that does not
// begin with "/" after an authority, or that begins with "//" without one).
std::optional<std::string> joinURLParts(const URLParts& parts);

}  // namespace foundation::detail
