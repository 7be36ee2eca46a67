#pragma once
// VEDBundleUtil: the bundles that may hold the SDK's configuration file, their URL
// schemes and bundle-identifier checks. The SDK is part of the app's executable, so the
// bundle of the SDK's code is the main bundle.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.h"

class VEDBundleUtil {
public:
    using Bundles = std::vector<std::shared_ptr<foundation::Bundle>>;

    // The main bundle, then the bundle of the SDK's code.
    static Bundles relevantBundles();
    // The resource's path in the first bundle, in order, that has it.
    static std::optional<std::string> optionsDictionaryPathWithResourceName(std::string_view resourceName,
                                                                            std::string_view fileType,
                                                                            const Bundles& bundles);
    // Every "CFBundleURLSchemes" string of every "CFBundleURLTypes" entry, bundle by
    // bundle, duplicates kept.
    static std::vector<std::string> relevantURLSchemes();
    // YES when a bundle's identifier equals the given one (whole-string equality); in an
    // app extension each bundle identifier loses its last part first.
    static bool hasBundleIdentifierPrefix(const std::string& bundleIdentifier, const Bundles& bundles);
    // "a.b.c" → "a.b"; an identifier without a dot → "".
    static std::string bundleIdentifierByRemovingLastPartFrom(const std::string& bundleIdentifier);
};
