#include "platform/foundation/URL.h"

namespace foundation {

std::optional<URL> URL::fromString(std::string_view text) {
    auto parts = detail::parseURLParts(text);
    if (!parts) return std::nullopt;
    return URL(std::string(text), std::move(*parts));
}

}  // namespace foundation
