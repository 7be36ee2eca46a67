#pragma once
// foundation::Bundle: a folder holding "Info.plist" and the app's resources.
//
// The main bundle is the folder named by the environment variable VED_BUNDLE when it
// is set and not empty, else the folder "<executable>.bundle" beside the executable
// when it exists. Without either the main bundle is an empty one: no path, no
// identifier, an empty information dictionary, no resources. It is made on first use,
// and again when VED_BUNDLE has changed since.
//
// Info.plist is read once, when the bundle object is made; a missing file gives an
// empty dictionary, a malformed one too (with one logged line). Bundle objects are
// immutable and safe to share between threads.
//
// bundleForClass(name): the bundle installed for a class name (tests install a library's
// own bundle), else the one registered for it (the platform's own classes register the
// platform's bundle), else the main bundle: every other class is linked into the executable.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/Value.h"

namespace foundation {

class Bundle {
public:
    static std::shared_ptr<Bundle> mainBundle();
    // nullptr when the path is not a folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);
    // Why the folder cannot be a program's main bundle, naming what is wrong: it is not a
    // folder, or its Info.plist is missing, unreadable or not a property-list dictionary;
    // nothing when it can. For a program given a bundle folder, which refuses one that
    // bundleWithPath would take as an empty bundle.
    static std::optional<std::string> problemWithFolder(const std::string& path);

    // A class's bundle: the main one unless a test installed another or one was registered.
    static std::shared_ptr<Bundle> bundleForClass(std::string_view className);
    // The bundle of the platform's own classes: no folder, an empty information dictionary,
    // never the main bundle. One for the process, never destroyed.
    static std::shared_ptr<Bundle> platformBundle();
    // Makes bundleForClass answer the bundle for that class name from now on (a later
    // registration replaces it). Load-time hooks register; safe from any thread.
    static void registerBundleForClass(std::string className, std::shared_ptr<Bundle> bundle);

    // Test seams (ScopedOverride.h):
    // - While a bundle is installed, it is the main bundle of the whole process instead of
    //   the environment's choice (Bundle::bundleWithPath(folder), or a Bundle made with an
    //   empty path for "no bundle folder"). The test fixture installs it around the reset
    //   registry's resets, which leave it in place.
    static TestSeam<std::shared_ptr<Bundle>>& mainBundleForTesting();
    // - While installed, bundleForClass answers the bundle of a class name in the map.
    using BundlesForClasses = std::map<std::string, std::shared_ptr<Bundle>, std::less<>>;
    static TestSeam<BundlesForClasses>& bundlesForClassesForTesting();
    // - While a path is installed, it is every bundle's store-receipt path (see
    //   appStoreReceiptURL) instead of "<bundle>/StoreKit/receipt".
    static TestSeam<std::string>& appStoreReceiptPathForTesting();
    // Clears the class bundles and the receipt path (foundation's reset).
    static void resetForTesting();

    const std::string& bundlePath() const { return path_; }
    // "CFBundleIdentifier" of Info.plist when it is a string.
    std::optional<std::string> bundleIdentifier() const;
    const Dictionary& infoDictionary() const { return info_; }
    std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const;
    // "<bundle>/<name>.<type>" (or "<bundle>/<name>" when the type is empty) when it exists.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;
    // Where the app store's receipt of this install would be, whether or not it exists:
    // "<bundle>/StoreKit/receipt"; nothing for a bundle without a path.
    std::optional<std::string> appStoreReceiptURL() const;

    // The localisations of `candidates` that match the first of `preferences` (language
    // identifiers, best first) that any candidate matches, best first; empty when none
    // matches. "_" and "-" are the same and case is ignored. For a preference, candidates
    // equal to it come first, then those that are a leading run of its subtags, longest
    // first ("de-CH-1996" → "de-CH", then "de"), then those with its language subtag; each
    // group in candidate order, each candidate once.
    static std::vector<std::string> preferredLocalizationsFromArray(const std::vector<std::string>& candidates,
                                                                    const std::vector<std::string>& preferences);

    Bundle(std::string path, Dictionary info) : path_(std::move(path)), info_(std::move(info)) {}

private:
    std::string path_;
    Dictionary info_;
};

}  // namespace foundation
