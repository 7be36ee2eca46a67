/*
 * Gives access to the platform's advertising-identifier object whether or not its framework is
 * present in the process. The first sharedInstance call looks the class up and hands the object
 * found, or null, to one shared wrapper. The instance queries then call that object by selector,
 * testing for the selector before they dereference it, and fall back to a fixed answer when the
 * test fails.
 */
#include "measurement/foundation/DAVASIdentifierManager.h"

#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/foundation/UUID.h"

namespace {

// Never destroyed: any thread may ask for it while the process exits.
foundation::SharedInstance<DAVASIdentifierManager>& sharedManager() {
    static foundation::NeverDestroyed<foundation::SharedInstance<DAVASIdentifierManager>> manager;
    return *manager;
}

runtime::Id platformManager() {
    auto cls = DAVClassResponding(kDAVASIdentifierManagerClassName, kDAVASIdentifierManagerSharedManagerSelector);
    if (cls && cls->instancesRespondTo(kDAVASIdentifierManagerTrackingEnabledSelector) &&
        cls->instancesRespondTo(kDAVASIdentifierManagerIdentifierSelector)) {
        return cls->invoke<runtime::Id()>(kDAVASIdentifierManagerSharedManagerSelector);
    }
    DAVMeasurementMonitor()->logWithLevel(7, 5000,
                                          std::string("The AdSupport Framework is not currently linked. Some features "
                                                      "will not function properly. Learn more at ") +
                                              kDAVAdSupportDocumentationURL);
    return nullptr;
}

}  // namespace

// A failed lookup is kept as well: the wrapper with a null manager stays until resetForTesting, so
// a class that appears later is not noticed.
std::shared_ptr<DAVASIdentifierManager> DAVASIdentifierManager::sharedInstance() {
    return sharedManager().get([] { return std::make_shared<DAVASIdentifierManager>(platformManager()); });
}

void DAVASIdentifierManager::resetForTesting() { sharedManager().release(); }

std::optional<std::string> DAVASIdentifierManager::advertisingIdentifierString() const {
    if (!DAVObjectResponds(sharedIdentifierManager_, kDAVASIdentifierManagerIdentifierSelector)) return std::nullopt;
    return runtime::invoke<foundation::UUID()>(*sharedIdentifierManager_, kDAVASIdentifierManagerIdentifierSelector)
        .UUIDString();
}

bool DAVASIdentifierManager::limitedAdTracking() const {
    if (!DAVObjectResponds(sharedIdentifierManager_, kDAVASIdentifierManagerTrackingEnabledSelector)) return false;
    // The platform answers whether tracking is allowed, this method whether it is limited, hence
    // the negation. The false above also covers a null manager; hasLimitedAdTracking tells the two
    // cases apart.
    return !runtime::invoke<bool()>(*sharedIdentifierManager_, kDAVASIdentifierManagerTrackingEnabledSelector);
}
