/*
 * Writes a parameter dictionary into the query of a request's URL. The names and values are
 * escaped here, before the URL components see them, so the components must take them as finished
 * text.
 */
#include "app/Network/URLParameterEncoder.h"

#include <vector>

#include "app/Console.h"
#include "app/Network/ContentType.h"
#include "app/Network/NetworkError.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/URLComponents.h"

namespace {

// The characters a query item can carry unescaped: "&" and "=" would split it, and "+"
// would read as a space.
const foundation::CharacterSet& nameAllowed() {
    static const foundation::NeverDestroyed<foundation::CharacterSet> set(
        foundation::CharacterSet::URLQueryAllowedCharacterSet().removing("&=+"));
    return *set;
}

// The host set, less what a query cannot hold ("[", "]") or would misread.
const foundation::CharacterSet& valueAllowed() {
    static const foundation::NeverDestroyed<foundation::CharacterSet> set(
        foundation::CharacterSet::URLHostAllowedCharacterSet().removing("&=+[]"));
    return *set;
}

std::string textOf(const foundation::Value& value) {
    if (const std::string* text = value.string()) return *text;
    return value.description();
}

}  // namespace

// For example, "q" with the text "a+b&c" becomes "q=a%2Bb%26c".
void URLParameterEncoder::encode(foundation::URLRequest& urlRequest, const Parameters& parameters) {
    if (!urlRequest.url()) {
        print(caseName(NetworkError::missingURL));
        return;
    }
    auto components = foundation::URLComponents::fromURL(*urlRequest.url());
    if (!parameters.empty()) {
        std::vector<foundation::URLQueryItem> items;
        items.reserve(parameters.size());
        for (const auto& [key, value] : parameters) {
            items.push_back({foundation::percentEncode(key, nameAllowed()),
                             foundation::percentEncode(textOf(value), valueAllowed())});
        }
        // The percent-encoded setter is needed: the plain one would escape each "%" again and turn
        // "%2B" into "%252B".
        components.setPercentEncodedQueryItems(items);
        // The components may yield no URL; the request then keeps the one it had.
        if (auto url = components.url()) urlRequest.setURL(std::move(url));
    }
    // Runs for an empty dictionary too, since only the missing URL returns early.
    setContentTypeIfMissing(urlRequest);
}
