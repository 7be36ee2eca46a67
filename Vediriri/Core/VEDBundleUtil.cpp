/*
 * Searches bundles for a resource, for URL schemes and for a matching identifier. The two searches
 * that take a bundle list skip null entries and stop at the first hit, while the URL schemes are
 * gathered from the whole of relevantBundles.
 */
#include "Vediriri/Core/VEDBundleUtil.h"

#include "platform/utilities/AppEnvironmentUtil.h"

VEDBundleUtil::Bundles VEDBundleUtil::relevantBundles() {
    auto main = foundation::Bundle::mainBundle();
    // Both entries are the same bundle, so a main bundle with schemes "a" and "b" makes
    // relevantURLSchemes return a, b, a, b.
    return {main, main};
}

std::optional<std::string> VEDBundleUtil::optionsDictionaryPathWithResourceName(std::string_view resourceName,
                                                                                std::string_view fileType,
                                                                                const Bundles& bundles) {
    for (const auto& bundle : bundles) {
        if (!bundle) continue;
        if (auto path = bundle->pathForResource(resourceName, fileType)) return path;
    }
    return std::nullopt;
}

std::vector<std::string> VEDBundleUtil::relevantURLSchemes() {
    std::vector<std::string> schemes;
    for (const auto& bundle : relevantBundles()) {
        auto types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
        if (!types || !types->array()) continue;
        for (const auto& type : *types->array()) {
            const auto* list = type.find("CFBundleURLSchemes");
            // Info dictionary values can be of various types, so an entry without an array here is
            // passed over, not treated as an error.
            if (!list || !list->array()) continue;
            for (const auto& scheme : *list->array())
                if (scheme.string()) schemes.push_back(*scheme.string());
        }
    }
    return schemes;
}

bool VEDBundleUtil::hasBundleIdentifierPrefix(const std::string& bundleIdentifier, const Bundles& bundles) {
    bool isAppExtension = utilities::VZUAppEnvironmentUtil::isAppExtension();
    for (const auto& bundle : bundles) {
        auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
        if (!identifier) continue;
        // In an extension "a.b.share" is compared as "a.b"; an identifier without a dot becomes
        // empty and matches only an empty argument.
        if (isAppExtension) identifier = bundleIdentifierByRemovingLastPartFrom(*identifier);
        if (*identifier == bundleIdentifier) return true;
    }
    return false;
}

std::string VEDBundleUtil::bundleIdentifierByRemovingLastPartFrom(const std::string& bundleIdentifier) {
    auto lastDot = bundleIdentifier.rfind('.');
    return lastDot == std::string::npos ? std::string() : bundleIdentifier.substr(0, lastDot);
}
