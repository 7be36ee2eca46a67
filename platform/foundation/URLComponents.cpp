/*
 * Edits a URL part by part, holding the parts in percent-encoded form. Plain getters decode on the
 * way out and plain setters encode with the set allowed for their part, while the percent-encoded
 * query setters take text as it is and raise if it holds a character that needed escaping. Query
 * items are not stored: they are split from the query text when read and joined back into it when
 * set. Building a URL joins the parts and parses the result again.
 */
#include "platform/foundation/URLComponents.h"

#include <cctype>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {
namespace {

// A name must have "=" escaped besides "&", because splitQuery ends the name at the first "=".
const CharacterSet& queryItemNameAllowed() {
    static const NeverDestroyed<CharacterSet> set(CharacterSet::URLQueryAllowedCharacterSet().removing("&="));
    return *set;
}

// A value may keep its "=": "a=b=c" splits into the name "a" and the value "b=c".
const CharacterSet& queryItemValueAllowed() {
    static const NeverDestroyed<CharacterSet> set(CharacterSet::URLQueryAllowedCharacterSet().removing("&"));
    return *set;
}

// Text that does not decode is returned as it stands, so a present input always gives a present
// result. path() and queryItems() rely on this when they dereference it.
std::optional<std::string> decoded(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return percentDecode(*text).value_or(*text);
}

std::optional<std::string> encoded(const std::optional<std::string>& text, const CharacterSet& allowed) {
    if (!text) return std::nullopt;
    return percentEncode(*text, allowed);
}

// Raises unless every byte is in the allowed set or part of a "%XX" escape.
void requireEncoded(std::string_view text, const CharacterSet& allowed, const char* part) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A "%" without two hexadecimal digits after it is no escape and has to pass the set check
        // below like another byte.
        if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            i += 2;
            continue;
        }
        if (!allowed.contains(c))
            throw Exception(NSInvalidArgumentException, std::string("invalid characters in percent-encoded ") + part);
    }
}

// "a=1&b&c=" gives a with "1", b with no value and c with an empty one. Neighbouring "&" give an
// item with an empty name, and so does an empty query, which percentEncodedQueryItems therefore
// handles before calling this.
std::vector<URLQueryItem> splitQuery(std::string_view query) {
    std::vector<URLQueryItem> items;
    size_t start = 0;
    while (true) {
        size_t end = query.find('&', start);
        std::string_view item =
            query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t equals = item.find('=');
        URLQueryItem queryItem{std::string(item.substr(0, equals)), std::nullopt};
        if (equals != std::string_view::npos) queryItem.value = std::string(item.substr(equals + 1));
        items.push_back(std::move(queryItem));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return items;
}

// Writes "=" only for an item that has a value, even an empty one, so splitQuery can tell the two
// apart again.
std::string joinQuery(const std::vector<URLQueryItem>& items) {
    std::string query;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) query += '&';
        query += items[i].name;
        if (items[i].value) query += "=" + *items[i].value;
    }
    return query;
}

}  // namespace

std::optional<URLComponents> URLComponents::fromString(std::string_view text) {
    auto parts = detail::parseURLParts(text);
    if (!parts) return std::nullopt;
    return URLComponents(std::move(*parts));
}

// The dereference holds because a URL is only made from text that the same parser has accepted.
URLComponents URLComponents::fromURL(const URL& url) { return *fromString(url.absoluteString()); }

std::optional<std::string> URLComponents::string() const { return detail::joinURLParts(parts_); }

std::optional<URL> URLComponents::url() const {
    auto text = string();
    if (!text) return std::nullopt;
    return URL::fromString(*text);
}

void URLComponents::setSchemeForTesting(std::optional<std::string> scheme) {
    if (scheme) {
        // An empty scheme is refused, while nullopt removes the scheme. The check comes before the
        // assignment, so a raise leaves the old scheme in place.
        bool valid = !scheme->empty() && std::isalpha(static_cast<unsigned char>((*scheme)[0]));
        for (char c : *scheme)
            valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
        if (!valid) throw Exception(NSInvalidArgumentException, "invalid characters in scheme");
    }
    parts_.scheme = std::move(scheme);
}

std::optional<std::string> URLComponents::host() const { return decoded(parts_.host); }
void URLComponents::setHostForTesting(const std::optional<std::string>& host) {
    parts_.host = encoded(host, CharacterSet::URLHostAllowedCharacterSet());
}

void URLComponents::setPortForTesting(std::optional<int> port) {
    if (port && (*port < 0 || *port > 65535)) throw Exception(NSInvalidArgumentException, "invalid port number");
    parts_.port = port;
}

std::string URLComponents::path() const { return *decoded(parts_.path); }
void URLComponents::setPathForTesting(std::string_view path) {
    parts_.path = percentEncode(path, CharacterSet::URLPathAllowedCharacterSet());
}

std::optional<std::string> URLComponents::query() const { return decoded(parts_.query); }
void URLComponents::setPercentEncodedQueryForTesting(std::optional<std::string> query) {
    if (query) requireEncoded(*query, CharacterSet::URLQueryAllowedCharacterSet(), "query");
    parts_.query = std::move(query);
}

std::optional<std::vector<URLQueryItem>> URLComponents::percentEncodedQueryItems() const {
    if (!parts_.query) return std::nullopt;
    // A URL ending in a bare "?" has a query without items, which differs from the nullopt of a
    // URL without a query.
    if (parts_.query->empty()) return std::vector<URLQueryItem>{};
    return splitQuery(*parts_.query);
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    auto items = percentEncodedQueryItems();
    if (!items) return std::nullopt;
    // Decoding comes after the split, so an escaped separator stays inside its item: "a=1%262" is
    // one item with the value "1&2".
    for (auto& item : *items) {
        item.name = *decoded(item.name);
        item.value = decoded(item.value);
    }
    return items;
}

void URLComponents::setQueryItemsForTesting(const std::optional<std::vector<URLQueryItem>>& items) {
    if (!items) {
        parts_.query.reset();
        return;
    }
    std::vector<URLQueryItem> encodedItems;
    for (const auto& item : *items)
        encodedItems.push_back(
            {percentEncode(item.name, queryItemNameAllowed()), encoded(item.value, queryItemValueAllowed())});
    // An empty list joins to an empty query that is still present; only nullopt removes it. The
    // item "a&b" with the value "c" becomes "a%26b=c".
    parts_.query = joinQuery(encodedItems);
}

void URLComponents::setPercentEncodedQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
    if (!items) {
        parts_.query.reset();
        return;
    }
    // All items are checked before the query is replaced, so a raise on a later item leaves the
    // old query whole.
    for (const auto& item : *items) {
        requireEncoded(item.name, queryItemNameAllowed(), "query item name");
        if (item.value) requireEncoded(*item.value, queryItemValueAllowed(), "query item value");
    }
    parts_.query = joinQuery(*items);
}

std::optional<std::string> URLComponents::fragment() const { return decoded(parts_.fragment); }
void URLComponents::setFragmentForTesting(const std::optional<std::string>& fragment) {
    parts_.fragment = encoded(fragment, CharacterSet::URLFragmentAllowedCharacterSet());
}

}  // namespace foundation
