#include "measurement/foundation/DAVASIdentifierManager.h"

#include <mutex>

#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/UUID.h"

namespace {

std::mutex sharedManagerMutex;
// Never destroyed: any thread may ask for it while the process exits.
std::shared_ptr<DAVASIdentifierManager>& sharedManager() {
    static auto* manager = new std::shared_ptr<DAVASIdentifierManager>;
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

std::shared_ptr<DAVASIdentifierManager> DAVASIdentifierManager::sharedInstance() {
    std::lock_guard lock(sharedManagerMutex);
    auto& manager = sharedManager();
    if (!manager) manager = std::make_shared<DAVASIdentifierManager>(platformManager());
    return manager;
}

void DAVASIdentifierManager::resetForTesting() {
    std::lock_guard lock(sharedManagerMutex);
    sharedManager().reset();
}

std::optional<std::string> DAVASIdentifierManager::advertisingIdentifierString() const {
    if (!DAVObjectResponds(sharedIdentifierManager_, kDAVASIdentifierManagerIdentifierSelector)) return std::nullopt;
    return runtime::invoke<foundation::UUID()>(*sharedIdentifierManager_, kDAVASIdentifierManagerIdentifierSelector)
        .UUIDString();
}

bool DAVASIdentifierManager::limitedAdTracking() const {
    if (!DAVObjectResponds(sharedIdentifierManager_, kDAVASIdentifierManagerTrackingEnabledSelector)) return false;
    return !runtime::invoke<bool()>(*sharedIdentifierManager_, kDAVASIdentifierManagerTrackingEnabledSelector);
}
