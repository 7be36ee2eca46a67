/*
 * Maps a domain name to its file path, picks the app's own domain name and decides which values a
 * domain may store.
 */
#include "platform/foundation/PreferencesDomain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"

namespace foundation {
namespace {

constexpr const char* kApplicationDomainFallback = "Application";

}  // namespace

std::string preferencesDomainPath(std::string_view domainName) {
    std::string fileName(domainName);
    for (char& c : fileName) {
        // "a/b" gives "a_b.plist"; a NUL would end the path early once it is passed on as a C
        // string.
        if (c == '/' || c == '\0') c = '_';
    }
    return Container::preferencesPathWithoutCreating() + "/" + fileName + ".plist";
}

std::string applicationPreferencesDomainName() {
    auto identifier = Bundle::mainBundle()->bundleIdentifier();
    return identifier && !identifier->empty() ? *identifier : kApplicationDomainFallback;
}

bool isPropertyListValue(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
        case Value::Kind::Object: return false;
        case Value::Kind::Array:
            for (const auto& element : *value.array()) {
                if (!isPropertyListValue(element)) return false;
            }
            return true;
        case Value::Kind::Dictionary:
            for (const auto& [key, element] : *value.dictionary()) {
                if (!isPropertyListValue(element)) return false;
            }
            return true;
        // The remaining kinds are accepted without a list, so a kind newly added to Value counts
        // as storable unless it gets its own case above.
        default: return true;
    }
}

}  // namespace foundation
