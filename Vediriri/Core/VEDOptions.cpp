/*
 * Builds the SDK's settings from a plist or from identifiers and answers key lookups and analytics
 * questions from them. The default file goes through a process-wide cache: cachedDictionary reads
 * it, defaultOptions wraps it in one object and resetDefaultOptions drops both. An object reaches
 * its values through a locked SharedDictionary that copy() passes on. The analytics collection
 * answers come from a second dictionary, resolved once per object, so values stored after that do
 * not change them.
 */
#include "Vediriri/Core/VEDOptions.h"

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDBundleUtil.h"
#include "Vediriri/Core/VEDLogger.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/Text.h"

namespace {

// The default configuration file, read on the thread that configures the SDK; locked
// all the same so that a reader on another thread is safe.
struct DefaultCache {
    dispatch::Mutex mutex;
    std::shared_ptr<VEDOptions> options GUARDED_BY(mutex);
    std::optional<foundation::Dictionary> dictionary GUARDED_BY(mutex);
};

DefaultCache& defaultCache() {
    static foundation::NeverDestroyed<DefaultCache> cache;
    return *cache;
}

// The file's dictionary, read once; the options are made from it under the same lock.
std::optional<foundation::Dictionary> cachedDictionary(DefaultCache& cache) REQUIRES(cache.mutex) {
    // Only a successful read is kept. A missing or malformed file leaves the cache empty, so the
    // next call looks for it, and logs the failure, again.
    if (cache.dictionary) return cache.dictionary;
    auto path = VEDOptions::plistFilePathWithName(kServiceInfoFileName);
    // No log here, because plistFilePathWithName has already reported the missing file.
    if (!path) return std::nullopt;
    auto dictionary = foundation::FileManager::readDictionary(*path);
    if (!dictionary) {
        VEDLogError(kVEDLoggerCore, "I-COR000011", "The configuration file is not a dictionary: '%@.%@'.",
                    kServiceInfoFileName, kServiceInfoFileType);
        return std::nullopt;
    }
    cache.dictionary = std::move(dictionary);
    return cache.dictionary;
}

// A number's own reading, a string's boolean reading; anything else reads NO.
bool boolValueOf(const foundation::Value* value) {
    // Null stands for a missing key, so callers can pass the result of lookup straight in.
    if (!value) return false;
    if (value->isNumber()) return value->boolValue();
    if (value->string()) return foundation::boolValue(*value->string());
    return false;
}

// The pointer refers into the dictionary passed in, so callers keep that dictionary in a local
// variable for as long as they use the result.
const foundation::Value* lookup(const foundation::Dictionary& dictionary, std::string_view key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

// The keys that Info.plist can override. kVEDIsAnalyticsEnabled is not among them, so
// isAnalyticsEnabled reads the options alone.
const char* const kAnalyticsKeys[] = {kVEDIsMeasurementEnabled, kVEDIsAnalyticsCollectionEnabled,
                                      kVEDIsAnalyticsCollectionDeactivated};

}  // namespace

// ---- Class side ----

void VEDOptions::initialize() {
    // The block must not create a VEDOptions or otherwise lead back to initialize, since the call
    // would wait on the once_flag it is itself running under.
    static std::once_flag once;
    std::call_once(once, [] {
        VAVIze::registerLibrary("ved-ios", VEDCoreVersionString);
        auto bundle = foundation::Bundle::mainBundle();
        // A key that is absent or not a string skips its registration; the other libraries are
        // still registered.
        if (auto xcode = bundle->objectForInfoDictionaryKey("DTXcodeBuild"); xcode && xcode->string())
            VAVIze::registerLibrary("xcode", *xcode->string());
        if (auto sdk = bundle->objectForInfoDictionaryKey("DTSDKBuild"); sdk && sdk->string())
            VAVIze::registerLibrary("apple-sdk", *sdk->string());
    });
}

// The cache lock is held from the check to the store, so simultaneous first callers receive the
// same object. The result is null when the file can't be found or read.
std::shared_ptr<VEDOptions> VEDOptions::defaultOptions() {
    initialize();
    auto& cache = defaultCache();
    dispatch::MutexLock lock(cache.mutex);
    if (cache.options) return cache.options;
    auto dictionary = cachedDictionary(cache);
    if (!dictionary) return nullptr;
    cache.options = initInternalWithOptionsDictionary(*dictionary);
    return cache.options;
}

std::optional<foundation::Dictionary> VEDOptions::defaultOptionsDictionary() {
    initialize();
    auto& cache = defaultCache();
    dispatch::MutexLock lock(cache.mutex);
    return cachedDictionary(cache);
}

// Runs with the cache lock held when cachedDictionary calls it, so it must not take that lock or
// call defaultOptions.
std::optional<std::string> VEDOptions::plistFilePathWithName(std::string_view fileName) {
    initialize();
    auto path = VEDBundleUtil::optionsDictionaryPathWithResourceName(fileName, kServiceInfoFileType,
                                                                     VEDBundleUtil::relevantBundles());
    if (!path) {
        VEDLogError(kVEDLoggerCore, "I-COR000012", "Could not locate configuration file: '%@.%@'.", fileName,
                    kServiceInfoFileType);
    }
    return path;
}

// Options already handed out live on with their holders. The next defaultOptions call reads the
// file again and returns a different object.
void VEDOptions::resetDefaultOptions() {
    auto& cache = defaultCache();
    dispatch::MutexLock lock(cache.mutex);
    cache.options = nullptr;
    cache.dictionary = std::nullopt;
}

// ---- Creation ----

VEDOptions::VEDOptions(foundation::Dictionary optionsDictionary)
    : optionsDictionary_(std::make_shared<SharedDictionary>()) {
    initialize();
    // No lock is needed, as the dictionary holder was made just above and no other object shares
    // it yet.
    optionsDictionary_->values = std::move(optionsDictionary);
}

// A null path and an unreadable file both give null; only the message code tells them apart.
std::shared_ptr<VEDOptions> VEDOptions::initWithContentsOfFile(const std::optional<std::string>& path) {
    initialize();
    if (!path) {
        VEDLogError(kVEDLoggerCore, "I-COR000013", "The plist file path is nil.");
        return nullptr;
    }
    auto dictionary = foundation::FileManager::readDictionary(*path);
    if (!dictionary) {
        VEDLogError(kVEDLoggerCore, "I-COR000014",
                    "The configuration file at %@ does not exist or is not a well-formed plist file.", *path);
        return nullptr;
    }
    return std::make_shared<VEDOptions>(std::move(*dictionary));
}

std::shared_ptr<VEDOptions> VEDOptions::initWithVazuruAppID(const StringValue& vazuruAppID,
                                                            const StringValue& VURSenderID) {
    foundation::Dictionary dictionary;
    // An absent identifier leaves its key out instead of storing an empty string, and the options
    // are created all the same.
    if (vazuruAppID) dictionary[kVEDVazuruAppID] = *vazuruAppID;
    if (VURSenderID) dictionary[kVEDVURSenderID] = *VURSenderID;
    if (auto bundleID = foundation::Bundle::mainBundle()->bundleIdentifier()) dictionary[kVEDBundleID] = *bundleID;
    return std::make_shared<VEDOptions>(std::move(dictionary));
}

std::shared_ptr<VEDOptions> VEDOptions::initInternalWithOptionsDictionary(foundation::Dictionary optionsDictionary) {
    auto options = std::make_shared<VEDOptions>(std::move(optionsDictionary));
    options->usingOptionsFromDefaultPlist_ = true;
    return options;
}

std::shared_ptr<VEDOptions> VEDOptions::copy() const {
    auto copy = std::make_shared<VEDOptions>();
    // Drops the empty holder the constructor made and takes the source's. The editing lock belongs
    // to the object, not to the dictionary, so an unlocked source can still change what a locked
    // copy reads.
    copy->optionsDictionary_ = optionsDictionary_;
    copy->deepLinkURLScheme_ = deepLinkURLScheme_;
    copy->appGroupID_ = appGroupID_;
    copy->editingLocked_ = editingLocked_;
    copy->usingOptionsFromDefaultPlist_ = usingOptionsFromDefaultPlist_;
    return copy;
}

// ---- Values ----

void VEDOptions::checkEditingLocked() const {
    // Setters call this before they touch their value, so a throw leaves the old one in place.
    if (editingLocked_) throw foundation::Exception(kVediririCoreErrorDomain, kVEDExceptionBadModification);
}

std::optional<foundation::Value> VEDOptions::valueForKey(std::string_view key) const {
    dispatch::MutexLock lock(optionsDictionary_->mutex);
    auto it = optionsDictionary_->values.find(key);
    if (it == optionsDictionary_->values.end()) return std::nullopt;
    // Returned by value, because another sharer may change or erase the entry as soon as the mutex
    // is released.
    return it->second;
}

VEDOptions::StringValue VEDOptions::stringForKey(const char* key) const {
    auto value = valueForKey(key);
    return value && value->string() ? StringValue(*value->string()) : std::nullopt;
}

void VEDOptions::setStringForKey(const char* key, const StringValue& value) {
    checkEditingLocked();
    dispatch::MutexLock lock(optionsDictionary_->mutex);
    if (value) {
        optionsDictionary_->values[key] = *value;
    } else {
        optionsDictionary_->values.erase(key);
    }
}

// The scheme is a field of the object and not a dictionary entry, so a copy keeps the scheme it
// was made with when the source's changes later. The app group ID works the same way.
void VEDOptions::setDeepLinkURLScheme(const StringValue& value) {
    checkEditingLocked();
    deepLinkURLScheme_ = value;
}

void VEDOptions::setAppGroupID(const StringValue& value) {
    checkEditingLocked();
    appGroupID_ = value;
}

// Pads minor and patch to two digits and appends "000": for "6.1.0" the dots are at 1 and 3,
// giving "6", "01", "00" and "000", so "60100000". Relies on the version constant having two dots;
// a minor or patch above 99 would lengthen the result.
const std::string& VEDOptions::libraryVersionID() const {
    static const foundation::NeverDestroyed<std::string> versionID([] {
        std::string version = VEDCoreVersionString;
        auto firstDot = version.find('.');
        auto secondDot = version.find('.', firstDot + 1);
        std::string major = version.substr(0, firstDot);
        int minor = std::atoi(version.substr(firstDot + 1, secondDot - firstDot - 1).c_str());
        int patch = std::atoi(version.substr(secondDot + 1).c_str());
        return major + foundation::format("%02d", minor) + foundation::format("%02d", patch) + "000";
    }());
    return *versionID;
}

foundation::Dictionary VEDOptions::optionsDictionary() const {
    dispatch::MutexLock lock(optionsDictionary_->mutex);
    return optionsDictionary_->values;
}

void VEDOptions::setOptionsDictionary(foundation::Dictionary optionsDictionary) {
    auto replacement = std::make_shared<SharedDictionary>();
    {
        dispatch::MutexLock lock(replacement->mutex);
        replacement->values = std::move(optionsDictionary);
    }
    // Swaps the pointer and not the contents, so objects that shared the old dictionary keep
    // reading its values.
    optionsDictionary_ = std::move(replacement);
}

// ---- Analytics collection ----

foundation::Dictionary VEDOptions::analyticsOptionsDictionary() {
    return analyticsOptionsDictionaryWithInfoDictionary(foundation::Bundle::mainBundle()->infoDictionary());
}

// The argument matters only on the first call; later calls return the kept result whatever they
// pass. analyticsMutex_ is taken before the dictionary's mutex, which valueForKey locks, so code
// holding the dictionary's mutex must not call this.
foundation::Dictionary VEDOptions::analyticsOptionsDictionaryWithInfoDictionary(
    const foundation::Dictionary& infoDictionary) {
    dispatch::MutexLock lock(analyticsMutex_);
    if (analyticsOptionsDictionary_) return *analyticsOptionsDictionary_;
    foundation::Dictionary resolved;
    for (const char* key : kAnalyticsKeys) {
        // Info.plist wins: NO there and YES in the options resolves to NO. A key found in neither
        // place is left out, which lets callers tell "not set" from NO.
        if (const auto* value = lookup(infoDictionary, key)) {
            resolved[key] = *value;
        } else if (auto value = valueForKey(key)) {
            resolved[key] = *value;
        }
    }
    analyticsOptionsDictionary_ = resolved;
    return resolved;
}

bool VEDOptions::isAnalyticsCollectionDeactivated() {
    auto analytics = analyticsOptionsDictionary();
    return boolValueOf(lookup(analytics, kVEDIsAnalyticsCollectionDeactivated));
}

// Deactivation overrides everything, then the measurement key decides, then the default app's data
// collection setting, with NO when no default app is configured. A key that is present but neither
// a number nor a string still decides, and reads NO.
bool VEDOptions::isMeasurementEnabled() {
    if (isAnalyticsCollectionDeactivated()) return false;
    auto analytics = analyticsOptionsDictionary();
    if (const auto* value = lookup(analytics, kVEDIsMeasurementEnabled)) return boolValueOf(value);
    if (!VAVIze::isDefaultAppConfigured()) return false;
    auto app = VAVIze::defaultApp();
    return app && app->isDataCollectionDefaultEnabled();
}

// The collection key outranks the measurement answer: collection NO with measurement YES gives NO,
// while a missing collection key with measurement YES gives YES.
bool VEDOptions::isAnalyticsCollectionEnabled() {
    if (isAnalyticsCollectionDeactivated()) return false;
    auto analytics = analyticsOptionsDictionary();
    if (const auto* value = lookup(analytics, kVEDIsAnalyticsCollectionEnabled)) return boolValueOf(value);
    return isMeasurementEnabled();
}

// Deactivation counts as an explicit choice. Otherwise only numbers count: a string "YES" turns
// collection on in isAnalyticsCollectionEnabled but does not make this return true.
bool VEDOptions::isAnalyticsCollectionExpicitlySet() {
    if (isAnalyticsCollectionDeactivated()) return true;
    auto analytics = analyticsOptionsDictionary();
    const auto* enabled = lookup(analytics, kVEDIsAnalyticsCollectionEnabled);
    if (enabled && enabled->isNumber()) return true;
    const auto* measurement = lookup(analytics, kVEDIsMeasurementEnabled);
    return measurement && measurement->isNumber();
}

// Looks in the options on each call, so unlike the collection answers it follows a dictionary
// replaced later.
bool VEDOptions::isAnalyticsEnabled() const {
    auto value = valueForKey(kVEDIsAnalyticsEnabled);
    return boolValueOf(value ? &*value : nullptr);
}

bool VEDOptions::isSignInEnabled() const {
    auto value = valueForKey(kVEDIsSignInEnabled);
    return boolValueOf(value ? &*value : nullptr);
}
