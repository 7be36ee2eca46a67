#pragma once
// foundation::URLComponents: a URL taken apart into editable parts, and put together again.
//
// - URLComponents::fromString(text) splits the text without resolving it against any
//   base; it answers nothing where URL::fromString would. fromURL(url) splits a URL.
// - Parts are kept percent-encoded. The plain getters (host, path, query, fragment)
//   answer them decoded (a part whose escapes do not decode to UTF-8 is answered as
//   written); the plain setters encode what they are given with the part's allowed set
//   (CharacterSet.h). The percentEncoded... setters take text that is already encoded
//   and raise foundation::Exception (NSInvalidArgumentException) for a character the
//   part may not hold or a broken "%" escape.
// - queryItems() splits the query at "&" into items, each at its first "=" into a name
//   and an optional value (no "=": no value), decoded; "+" stays "+". setQueryItemsForTesting()
//   encodes names with the query set less "&" and "=", values with the query set less
//   "&" ("+" is not encoded), and joins them; an empty list gives an empty query (a URL
//   ending in "?"), nothing removes the query. setPercentEncodedQueryItems() joins items
//   that are already encoded.
// - url() and string() put the parts together; nothing when they do not form a URL
//   (a path not beginning with "/" after a host, or nothing at all).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/detail/URLParts.h"

namespace foundation {

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

class URLComponents {
public:
    URLComponents() = default;
    [[nodiscard]] static std::optional<URLComponents> fromString(std::string_view text);
    static URLComponents fromURL(const URL& url);

    std::optional<URL> url() const;
    std::optional<std::string> string() const;

    const std::optional<std::string>& scheme() const { return parts_.scheme; }
    void setSchemeForTesting(std::optional<std::string> scheme);

    std::optional<std::string> host() const;
    void setHostForTesting(const std::optional<std::string>& host);

    const std::optional<int>& port() const { return parts_.port; }
    void setPortForTesting(std::optional<int> port);

    std::string path() const;
    void setPathForTesting(std::string_view path);

    std::optional<std::string> query() const;
    const std::optional<std::string>& percentEncodedQueryForTesting() const { return parts_.query; }
    void setPercentEncodedQueryForTesting(std::optional<std::string> query);

    std::optional<std::vector<URLQueryItem>> queryItems() const;
    void setQueryItemsForTesting(const std::optional<std::vector<URLQueryItem>>& items);
    std::optional<std::vector<URLQueryItem>> percentEncodedQueryItems() const;
    void setPercentEncodedQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

    std::optional<std::string> fragment() const;
    void setFragmentForTesting(const std::optional<std::string>& fragment);

private:
    explicit URLComponents(detail::URLParts parts) : parts_(std::move(parts)) {}

    detail::URLParts parts_;
};

}  // namespace foundation
