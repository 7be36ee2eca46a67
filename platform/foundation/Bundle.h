#pragma once
// foundation::Bundle: a folder holding "Info.plist" and the app's resources.
//
// The main bundle is the folder named by the environment variable VED_BUNDLE when it
// is set and not empty, else the folder "<executable>.bundle" beside the executable
// when it exists. Without either the main bundle is an empty one: no path, no
// identifier, an empty information dictionary, no resources.
//
// Info.plist is read once, when the bundle object is made; a missing file gives an
// empty dictionary, a malformed one too (with one logged line). Bundle objects are
// immutable and safe to share between threads.
//
// bundleForClass(name): the bundle registered for a class name (tests register a library's
// own bundle), else the main bundle: every class here is linked into the executable.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace foundation {

class Bundle {
public:
    static std::shared_ptr<Bundle> mainBundle();
    // nullptr when the path is not a folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    // Replaces the main bundle for the whole process: a folder path, "" for no bundle,
    // nullopt to return to the environment's choice. Info.plist is read afresh.
    static void setMainBundlePathForTesting(std::optional<std::string> path);

    static std::shared_ptr<Bundle> bundleForClass(std::string_view className);
    // A bundle for the class name from now on; null removes the registration.
    static void setBundleForClassForTesting(std::string className, std::shared_ptr<Bundle> bundle);

    // Replaces every bundle's store-receipt path (see appStoreReceiptURL) with this one;
    // nullopt returns to "<bundle>/StoreKit/receipt".
    static void setAppStoreReceiptURLForTesting(std::optional<std::string> path);
    // Drops the class registrations and the receipt path a test set.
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
