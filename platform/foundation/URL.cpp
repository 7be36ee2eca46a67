#include "platform/foundation/URL.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/HTTPHeaderFields.h"

namespace foundation {

std::optional<URL> URL::fromString(std::string_view text) {
    auto parts = detail::parseURLParts(text);
    if (!parts) return std::nullopt;
    return URL(std::string(text), std::move(*parts));
}

URL URL::fileURLWithPath(std::string_view path) {
    // The path set without ":" keeps a component like "a:b" from reading as a scheme or port.
    static const CharacterSet allowed = CharacterSet::URLPathAllowedCharacterSet().removing(":");
    auto url = fromString("file://" + percentEncode(path, allowed));
    return std::move(*url);  // every byte a URL may not hold is escaped
}

bool URL::isFileURL() const { return scheme() && equalsIgnoringASCIICase(*scheme(), "file"); }

std::optional<std::string> URL::fileSystemPath() const {
    if (!isFileURL()) return std::nullopt;
    return percentDecode(path());
}

std::string URL::lastPathComponent() const {
    auto decoded = percentDecode(path());
    if (!decoded || decoded->empty()) return {};
    std::string_view text = *decoded;
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text == "/") return "/";
    return std::string(text.substr(text.rfind('/') + 1));
}

}  // namespace foundation
