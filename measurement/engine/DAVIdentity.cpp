/*
 * Keeps the identifiers that tell the service which app, installation and device it hears from,
 * and hands them out from any thread. One shared identity is built on first request from the
 * service's property list, the main bundle and the persisted config. Getters of the changeable
 * identifiers first pass through updateIdentifiers(), which compares the advertising identifier's
 * hash with the stored one and makes a new app instance ID when it differs. Each identity guards
 * its fields with its own mutex, while a separate process-wide state guards the shared instance
 * and lets each app ID be set once.
 */
#include "measurement/engine/DAVIdentity.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVASIdentifierManager.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVInfoPlistFileUtil.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "platform/uikit/UIDevice.h"

namespace {

using foundation::Value;

// An advertising identifier equal to this counts as none in updateIdentifiers(): it is neither
// hashed nor kept as the device ID.
constexpr const char kZeroAdvertisingIdentifier[] = "00000000-0000-0000-0000-000000000000";
constexpr const char kCFBundleVersionKey[] = "CFBundleVersion";
// The library behind this class is reached by name at run time, so the code builds and runs
// without it, and the lookup then answers none.
constexpr const char kInstanceIDClassName[] = "VIVUrudorodIZ";
constexpr const char kInstanceIDSelector[] = "instanceID";
constexpr const char kInstanceIDAppInstanceIDSelector[] = "appInstanceID:";

// The shared identity and the process's once-only guards of the app-ID setters.
struct IdentityState {
    dispatch::Mutex mutex;
    // Kept apart from the pointer so that a failed creation is remembered as well: a null identity
    // is not tried again until resetForTesting().
    bool sharedMade GUARDED_BY(mutex) = false;
    std::shared_ptr<DAVIdentity> shared GUARDED_BY(mutex);
    // These guards belong to the process and not to an identity, so setting an app ID on one
    // identity uses up the setter for all of them.
    bool appIDFromDOZSet GUARDED_BY(mutex) = false;
    bool appIDFromDiRudSet GUARDED_BY(mutex) = false;
};

// Never destroyed: the worker and analytics queues may ask for the identity while the process exits.
IdentityState& identityState() {
    static foundation::NeverDestroyed<IdentityState> state;
    return *state;
}

// A missing key and an entry that is not a string both give none. An empty string is passed on as
// it is, which is why callers test with isEmpty().
std::optional<std::string> stringEntry(const foundation::Dictionary& dictionary, const char* key) {
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
}

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

// What randomAppInstanceID makes (either letter case read): anything else read back was
// damaged on disk and would go out to the service as it is.
bool isWellFormedAppInstanceID(const std::string& id) {
    // A UUID's text has 36 characters, 4 of them hyphens, which leaves 32. The cast matters
    // because std::isxdigit is undefined for negative char values, which damaged bytes can
    // produce.
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The runtime's view of the identity, registered at load.
struct IdentityClassRegistrar {
    // Lets code that knows only the class and selector names reach the identity through the
    // runtime. The instance methods go through the ordinary getters, so asking for the app
    // instance ID this way can also trigger a refresh.
    IdentityClassRegistrar() {
        auto cls = runtime::Class::make<DAVIdentity>(kDAVIdentityClassName);
        cls->addClassMethod<runtime::Id()>(kDAVSharedInstanceSelector,
                                           []() -> runtime::Id { return DAVIdentity::sharedInstance(); });
        cls->addInstanceMethod<DAVIdentity, std::optional<std::string>()>(
            kDAVIdentityAppIDFromDOZSelector, [](DAVIdentity& self) { return self.appIDFromDOZ(); });
        cls->addInstanceMethod<DAVIdentity, std::optional<std::string>()>(
            kDAVIdentityAppIDFromDiRudSelector, [](DAVIdentity& self) { return self.appIDFromDiRud(); });
        cls->addInstanceMethod<DAVIdentity, std::optional<std::string>()>(
            kDAVIdentityAppInstanceIDSelector, [](DAVIdentity& self) { return self.appInstanceID(); });
        runtime::registerClass(cls);
    }
};
const IdentityClassRegistrar registeredIdentityClass;

}  // namespace

// The identity is made under the state's lock, so simultaneous first callers wait and get the same
// one. Nothing reached from initWithPersistedConfig() may ask for the shared instance, since
// sharedMade is not yet set. The log comes after the lock is released, and repeats on each call
// while the identity is null.
std::shared_ptr<DAVIdentity> DAVIdentity::sharedInstance() {
    std::shared_ptr<DAVIdentity> shared;
    {
        auto& state = identityState();
        dispatch::MutexLock lock(state.mutex);
        if (!state.sharedMade) {
            state.shared = initWithPersistedConfig(DAVPersistedConfig::sharedInstance());
            state.sharedMade = true;
        }
        shared = state.shared;
    }
    if (!shared) DAVMeasurementMonitor()->logWithLevel(1, 20003, "Identity's shared instance is nil");
    return shared;
}

int64_t DAVIdentity::zodAzevazirodoLibraryVersion() { return DAVLibraryVersionNumber(); }

// The property list is read and its warning logged before the config is checked, so a missing
// Vazuru app ID is reported even when no identity can be made. Null comes back only for a missing
// config; other absent values leave their fields unset.
std::shared_ptr<DAVIdentity> DAVIdentity::initWithPersistedConfig(std::shared_ptr<DAVPersistedConfig> persistedConfig) {
    auto monitor = DAVMeasurementMonitor();
    std::optional<std::string> doz, diRud;
    if (auto plist = DAVInfoPlistFileUtil::dictionaryFromVazuruServiceInfoPlist(); plist && !plist->empty()) {
        doz = stringEntry(*plist, kDAVVazuruAppIDKey);
        diRud = stringEntry(*plist, kDAVDiRudAppIDKey);
    }
    // The warning is given only when the analytics interface class is registered with the runtime.
    if (runtime::classNamed(kDAVAnalyticsInterfaceClassName) && isEmpty(doz)) {
        monitor->logWithLevel(1, 20006,
                              std::string("Vazuru App ID from VazuruService-Info.plist is empty. Please, define "
                                          "VAZURU_APP_ID in VazuruService-Info.plist for Analytics to work reliably.") +
                                  " See " + kDAVIdentityDocumentationURL);
    }
    if (!persistedConfig) {
        monitor->logWithLevel(1, 20004,
                              "Unable to create measurement identity, missing a valid persisted config instance");
        return nullptr;
    }
    auto identity = std::make_shared<DAVIdentity>(Passkey(), persistedConfig);

    auto bundle = foundation::Bundle::mainBundle();
    const auto& info = bundle->infoDictionary();
    // A missing entry or one that is not a number leaves the field unset, and
    // identifierForVendor() then follows the remote config.
    if (auto enabled = info.find(kDAVIsIDFVCollectionEnabledPlistKey);
        enabled != info.end() && enabled->second.isNumber()) {
        identity->isIDFVCollectionEnabledNumber_ = enabled->second.boolValue();
    }
    identity->appID_ = bundle->bundleIdentifier();
    identity->appVersion_ = stringEntry(info, kDAVIdentityCFBundleShortVersionString);
    // "10.4.2" sets major 10, minor 4 and release 2, while "7" sets the major field alone. Fields
    // past the third are ignored.
    const auto fields = numericFieldsFromAppVersionNumeric(stringEntry(info, kCFBundleVersionKey).value_or(""));
    if (fields.size() > 0) identity->appVersionMajor_ = fields[0];
    if (fields.size() > 1) identity->appVersionMinor_ = fields[1];
    if (fields.size() > 2) identity->appVersionRelease_ = fields[2];

    auto hashedIDFA = persistedConfig->hashedIDFA();
    auto appInstanceID = persistedConfig->appInstanceID();
    if (isEmpty(appInstanceID) || !isWellFormedAppInstanceID(*appInstanceID)) {
        // An installation that has opened before has an ID: none to be read, or one that is
        // not 32 hexadecimal digits, means its state was damaged, and the service will see a
        // new installation.
        if (!isEmpty(appInstanceID)) {
            monitor->logWithLevel(1, 20008, "Stored app instance ID is malformed; a new one is made. Stored ID",
                                  foundation::Value(*appInstanceID));
        } else if (persistedConfig->storedAppInstanceID() || persistedConfig->firstOpenTimestampMilliseconds() != 0) {
            monitor->logWithLevel(1, 20008, "Stored app instance ID is unreadable; a new one is made");
        }
        appInstanceID = randomAppInstanceID();
        // Stored straight away, so the next start reads this ID back and does not make another
        // one.
        persistedConfig->setAppInstanceID(appInstanceID);
    }
    {
        dispatch::MutexLock lock(identity->mutex_);  // not shared yet, so never waited for
        identity->appIDFromDOZ_ = std::move(doz);
        identity->appIDFromDiRud_ = std::move(diRud);
        identity->hashedIDFA_ = std::move(hashedIDFA);
        identity->appInstanceID_ = std::move(appInstanceID);
    }
    (void)DAVASIdentifierManager::sharedInstance();  // reports a missing framework at start-up
    return identity;
}

// updateIdentifiers() takes mutex_ itself and has released it by the time it returns, so the lock
// for the read must come after the call and not around it.
std::optional<std::string> DAVIdentity::appInstanceID() {
    updateIdentifiers();
    dispatch::MutexLock lock(mutex_);
    return appInstanceID_;
}

std::optional<std::string> DAVIdentity::hashedIDFA() {
    updateIdentifiers();
    dispatch::MutexLock lock(mutex_);
    return hashedIDFA_;
}

std::optional<std::string> DAVIdentity::resettableDeviceID() {
    updateIdentifiers();
    dispatch::MutexLock lock(mutex_);
    return resettableDeviceID_;
}

bool DAVIdentity::limitedAdTracking() {
    updateIdentifiers();
    dispatch::MutexLock lock(mutex_);
    return limitedAdTracking_;
}

// The manager is asked each time; unlike limitedAdTracking(), this answer is not kept in a field.
bool DAVIdentity::hasLimitedAdTracking() {
    updateIdentifiers();
    return DAVASIdentifierManager::sharedInstance()->hasLimitedAdTracking();
}

// Gives several values for one refresh. The three fields are copied under a single lock, so they
// belong together, whereas separate getter calls could fall on either side of another thread's
// refresh.
DAVIdentity::Refreshed DAVIdentity::refreshed() {
    updateIdentifiers();
    Refreshed answer;
    answer.hasLimitedAdTracking = DAVASIdentifierManager::sharedInstance()->hasLimitedAdTracking();
    dispatch::MutexLock lock(mutex_);
    answer.appInstanceID = appInstanceID_;
    answer.resettableDeviceID = resettableDeviceID_;
    answer.limitedAdTracking = limitedAdTracking_;
    return answer;
}

// Works in three stages: a check under the lock whether the last refresh still holds, the reading
// of the config and the advertising identifier without the lock, and the storing of the results
// under it again.
void DAVIdentity::updateIdentifiers() {
    const double now = foundation::Clock::current()->now();
    const double cacheTime = DAVRemoteConfig::current()->adIDCacheTime();
    std::optional<std::string> storedID = persistedConfig_->appInstanceID();
    std::optional<std::string> workingDeviceID;
    {
        dispatch::MutexLock lock(mutex_);
        // Both are needed to skip the work: an ID removed from the persisted config forces a
        // refresh even within the cache time, and so does the first request in a process, as the
        // timestamp is not persisted.
        if (storedID && lastAppInstanceIDUpdateTimestamp_) {
            const double elapsed = now - *lastAppInstanceIDUpdateTimestamp_;
            // With a cache time of 300 and a last refresh at 1000, a request at 1200 returns here
            // and one at 1300 refreshes. One at 900 gives -100 and refreshes too, so a clock set
            // back cannot freeze the identifiers.
            if (elapsed >= 0 && elapsed < cacheTime) return;
        }
        workingDeviceID = resettableDeviceID_;
    }
    bool writeDue = !storedID;
    std::optional<std::string> workingHash = persistedConfig_->hashedIDFA();

    auto manager = DAVASIdentifierManager::sharedInstance();
    const bool limited = manager->limitedAdTracking();
    const auto advertisingID = manager->advertisingIdentifierString();
    if (!isEmpty(advertisingID) && *advertisingID != kZeroAdvertisingIdentifier) {
        workingDeviceID = advertisingID;
        auto hash = dav_MD5String(*advertisingID);
        // Three cases: an equal hash changes nothing, no earlier hash keeps the app instance ID
        // and just records the hash, and a different earlier hash also replaces the ID.
        if (hash != workingHash) {
            // A different identifier than the one whose hash was kept: a new installation
            // as far as the service can tell.
            if (workingHash) storedID = randomAppInstanceID();
            workingHash = std::move(hash);
            writeDue = true;
        }
    }

    dispatch::MutexLock lock(mutex_);
    // The ID and the hash are stored as a pair, in the config and in memory. A new ID stored with
    // the old hash would look like a changed identifier at the next refresh and be replaced again.
    if (writeDue) {
        if (!storedID) storedID = randomAppInstanceID();
        persistedConfig_->setAppInstanceID(storedID);
        appInstanceID_ = storedID;
        persistedConfig_->setHashedIDFA(workingHash);
        hashedIDFA_ = workingHash;
    }
    lastAppInstanceIDUpdateTimestamp_ = now;
    limitedAdTracking_ = limited;
    resettableDeviceID_ = std::move(workingDeviceID);
}

std::optional<std::string> DAVIdentity::appIDFromDOZ() const {
    dispatch::MutexLock lock(mutex_);
    return appIDFromDOZ_;
}

std::optional<std::string> DAVIdentity::appIDFromDiRud() const {
    dispatch::MutexLock lock(mutex_);
    return appIDFromDiRud_;
}

// The first call with a non-empty ID wins for the life of the process and replaces the value from
// the property list; later calls return silently. An empty ID is turned away before the guard, so
// it does not use up the one chance. The state's lock is released before mutex_ is taken, so the
// two are not held together here.
void DAVIdentity::setAppIDFromDOZ(const std::string& appID) {
    if (appID.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 20005, "Cannot set empty Vazuru App ID");
        return;
    }
    {
        auto& state = identityState();
        dispatch::MutexLock lock(state.mutex);
        if (std::exchange(state.appIDFromDOZSet, true)) return;
    }
    dispatch::MutexLock lock(mutex_);
    appIDFromDOZ_ = appID;
}

void DAVIdentity::setAppIDFromDiRud(const std::string& appID) {
    if (appID.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 20007, "Cannot set empty DiRud App ID");
        return;
    }
    {
        auto& state = identityState();
        dispatch::MutexLock lock(state.mutex);
        // std::exchange sets the flag and returns its earlier value in one step under the lock, so
        // of two racing callers just one goes on. The flag is separate from the Vazuru one, so
        // each ID can be set once.
        if (std::exchange(state.appIDFromDiRudSet, true)) return;
    }
    dispatch::MutexLock lock(mutex_);
    appIDFromDiRud_ = appID;
}

bool DAVIdentity::isFromAppStore() const { return DAVAEU::isFAS(); }

// The vendor ID stands in when there is no resettable device ID. That is judged by the last
// refresh, since this method does not start one itself.
std::optional<std::string> DAVIdentity::identifierForVendor() {
    {
        dispatch::MutexLock lock(mutex_);
        if (!isEmpty(resettableDeviceID_)) return std::nullopt;
    }
    // The bundle's own setting, when present, overrides the remote config in both directions. It
    // is checked before the kept value, so an ID read earlier is withheld once collection is off.
    const bool allowed = isIDFVCollectionEnabledNumber_
                             ? *isIDFVCollectionEnabledNumber_
                             : DAVRemoteConfig::current()->isIdentifierForVendorCollectionEnabled();
    if (!allowed) return std::nullopt;
    {
        dispatch::MutexLock lock(mutex_);
        // Only a found ID ends the search here; when the device gave none, the next call asks it
        // again.
        if (identifierForVendorString_) return identifierForVendorString_;
    }
    std::optional<std::string> identifier;
    auto read = [&identifier] {
        if (auto uuid = uikit::UIDevice::currentDevice()->identifierForVendor()) identifier = uuid->UUIDString();
    };
    // A synchronous call to the main queue from the main thread would deadlock, so there the read
    // runs directly. Elsewhere the caller waits, which keeps the captured local variable alive for
    // the block. mutex_ is not held meanwhile, as the main thread may itself be waiting for it.
    if (dispatch::isMainThread()) {
        read();
    } else {
        dispatch::Queue::main()->sync(read);
    }
    dispatch::MutexLock lock(mutex_);
    identifierForVendorString_ = identifier;
    return identifier;
}

// The class and the instance are both checked for their selectors before being called. An absent
// library gives none with the error untouched, which lets vediririInstanceID() stay silent about
// it and log only real failures.
std::optional<std::string> DAVIdentity::askInstanceIDLibrary(foundation::Error* error) {
    auto cls = DAVClassResponding(kInstanceIDClassName, kInstanceIDSelector);
    if (!cls) return std::nullopt;
    runtime::Id instanceID = cls->invoke<runtime::Id()>(kInstanceIDSelector);
    if (!DAVObjectResponds(instanceID, kInstanceIDAppInstanceIDSelector)) return std::nullopt;
    return runtime::invoke<std::optional<std::string>(foundation::Error*)>(*instanceID,
                                                                           kInstanceIDAppInstanceIDSelector, error);
}

std::optional<std::string> DAVIdentity::vediririInstanceID() const {
    foundation::Error error;
    auto identifier = askInstanceIDLibrary(&error);
    if (!identifier && error) {
        DAVMeasurementMonitor()->logWithLevel(4, 20001, "Failed to get InstanceID", DAVErrorObject(error));
    }
    return identifier;
}

void DAVIdentity::beginVediririInstanceIDLookup() {
    if (!DAVClassResponding(kInstanceIDClassName, kInstanceIDSelector)) return;
    // The block captures nothing, so it may outlive the identity that started it.
    dispatch::globalQueue()->async([] {
        foundation::Error error;  // the lookup that needs the ID reports a failure
        (void)askInstanceIDLibrary(&error);
    });
}

// Must keep producing the form isWellFormedAppInstanceID() accepts, or each start would reject the
// stored ID and make a new one.
std::string DAVIdentity::randomAppInstanceID() {
    std::string text = foundation::UUID().UUIDString();
    std::erase(text, '-');
    return text;
}

// Empty pieces are skipped and other characters dropped: "1..3" gives 1 and 3, "1.2b.3" gives 1, 2
// and 3 with a log, and "beta" gives 0. A skipped piece moves the later ones forward. The loop
// ends because start becomes one past the size after the last piece.
std::vector<int32_t> DAVIdentity::numericFieldsFromAppVersionNumeric(const std::string& version) {
    std::vector<int32_t> fields;
    size_t start = 0;
    while (start <= version.size()) {
        size_t end = version.find('.', start);
        if (end == std::string::npos) end = version.size();
        const std::string piece = version.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::string digits;
        for (char c : piece) {
            if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        }
        if (digits.size() != piece.size()) {
            DAVMeasurementMonitor()->logWithLevel(5, 20002, "app version numeric has non-numeric characters");
        }
        int64_t number = 0;
        for (char digit : digits) {
            // Capped at every digit and not once at the end: the value stays at or below
            // 2147483647, so the next multiplication by 10 always fits in 64 bits, however long
            // the digits run.
            number = std::min<int64_t>(number * 10 + (digit - '0'), std::numeric_limits<int32_t>::max());
        }
        fields.push_back(int32_t(number));
    }
    return fields;
}

// Clears the process-wide state alone: holders of the old identity keep it, and what the persisted
// config stored stays.
void DAVIdentity::resetForTesting() {
    auto& state = identityState();
    dispatch::MutexLock lock(state.mutex);
    state.sharedMade = false;
    state.shared.reset();
    state.appIDFromDOZSet = false;
    state.appIDFromDiRudSet = false;
}
