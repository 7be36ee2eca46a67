/*
 * Reads the app's identifiers through the runtime registry and hands out ad event IDs. A lookup
 * first settles which identity object to ask, the running engine's or the shared one, and then
 * asks that object alone. The identifiers are fetched anew on each call, so an answer can change
 * once an engine appears. The object itself holds just the origin, guarded by its mutex; the ad
 * event counter is process-wide.
 */
#include "measurement/foundation/DAVIdentifiers.h"

#include <atomic>

#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SharedInstance.h"

namespace {

// Never destroyed: any thread may ask for it while the process exits.
foundation::SharedInstance<DAVIdentifiers>& sharedIdentifiers() {
    static foundation::NeverDestroyed<foundation::SharedInstance<DAVIdentifiers>> identifiers;
    return *identifiers;
}

// The identity of the running engine, or null when there is no engine or it has none.
runtime::Id engineIdentity() {
    auto engineClass = DAVClassResponding(kDAVMeasurementClassName, kDAVMeasurementHasSharedInstanceSelector);
    // The engine class is asked whether an instance exists before sharedInstance is called, so
    // reading an identifier stops here when there is none.
    if (!engineClass || !engineClass->invoke<bool()>(kDAVMeasurementHasSharedInstanceSelector)) return nullptr;
    auto engine = DAVSharedInstanceOfClass(kDAVMeasurementClassName);
    if (!DAVObjectResponds(engine, kDAVMeasurementIdentitySelector)) return nullptr;
    return runtime::invoke<runtime::Id()>(*engine, kDAVMeasurementIdentitySelector);
}

std::optional<std::string> identityString(const runtime::Id& identity, const char* selector) {
    if (!DAVObjectResponds(identity, selector)) return std::nullopt;
    return runtime::invoke<std::optional<std::string>()>(*identity, selector);
}

// The value from the engine's identity, else from the shared one; each logs its own code
// when the value is missing.
std::optional<std::string> identifierFromIdentity(const char* selector, int64_t engineCode,
                                                  std::string_view engineMessage, int64_t sharedCode,
                                                  std::string_view sharedMessage) {
    // An engine identity settles the source: if its value is missing, the shared identity is not
    // tried. Only a missing value is logged; an empty string is returned as it is.
    if (auto identity = engineIdentity()) {
        auto value = identityString(identity, selector);
        if (!value) DAVMeasurementMonitor()->logWithLevel(1, engineCode, engineMessage);
        return value;
    }
    auto value = identityString(DAVSharedInstanceOfClass(kDAVIdentityClassName), selector);
    if (!value) DAVMeasurementMonitor()->logWithLevel(1, sharedCode, sharedMessage);
    return value;
}

}  // namespace

std::shared_ptr<DAVIdentifiers> DAVIdentifiers::sharedInstance() {
    return sharedIdentifiers().get([] { return std::make_shared<DAVIdentifiers>(); });
}

void DAVIdentifiers::resetForTesting() { sharedIdentifiers().release(); }

std::optional<std::string> DAVIdentifiers::vazuruAppID() const {
    return identifierFromIdentity(kDAVIdentityAppIDFromDOZSelector, 37000,
                                  "Unable to fetch Vazuru App ID from identity", 37001,
                                  "Unable to fetch Vazuru App ID from default options");
}

std::optional<std::string> DAVIdentifiers::appInstanceID() const {
    return identifierFromIdentity(kDAVIdentityAppInstanceIDSelector, 37002,
                                  "Unable to fetch App Instance ID from identity", 37003,
                                  "Unable to fetch App Instance ID from identity shared instance");
}

std::optional<std::string> DAVIdentifiers::analyticsAppID() const {
    auto identity = engineIdentity();
    // A null result needs no test of its own, since identityString answers nothing for a null
    // object.
    if (!identity) identity = DAVSharedInstanceOfClass(kDAVIdentityClassName);
    // Unlike in the two lookups above, an empty ID counts as missing here, so an empty DOZ ID
    // gives way to the ads one.
    if (auto doz = identityString(identity, kDAVIdentityAppIDFromDOZSelector); doz && !doz->empty()) return doz;
    if (auto ads = identityString(identity, kDAVIdentityAppIDFromDiRudSelector); ads && !ads->empty()) return ads;
    DAVMeasurementMonitor()->logWithLevel(1, 37005, "Unable to fetch effective App ID from identity");
    return std::nullopt;
}

std::string DAVIdentifiers::adEventID() const {
    // Atomic signed arithmetic wraps, so the sequence runs on past the largest value; the
    // answer is the incremented value, computed the same wrapping way.
    static std::atomic<int64_t> counter{0};
    static std::once_flag seeded;
    // Concurrent first callers wait here until the seed is stored, so none of them counts up from
    // the initial zero.
    std::call_once(seeded, [] { counter = DAVNumericUtil::randomInt64(); });
    // fetch_add returns the old value, so one is added again for the answer. The sum is unsigned
    // because a signed one could overflow: 9223372036854775807 is followed by
    // -9223372036854775808.
    return std::to_string(int64_t(uint64_t(counter.fetch_add(1)) + 1));
}

std::string DAVIdentifiers::libraryVersion() const { return std::to_string(DAVLibraryVersionNumber()); }

void DAVIdentifiers::setOrigin(std::string_view origin) {
    if (origin.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 37004,
                                              "Cannot set the data collection origin. Origin cannot be empty");
        return;
    }
    dispatch::MutexLock lock(originMutex_);
    origin_ = std::string(origin);
}

std::optional<std::string> DAVIdentifiers::origin() const {
    // The copy is made under the lock, so the caller's string is unaffected by a later setOrigin.
    dispatch::MutexLock lock(originMutex_);
    return origin_;
}
