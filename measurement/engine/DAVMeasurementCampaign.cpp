// Deep links and campaign events. Nothing is reported yet and no activity gives a link:
// campaigns and links come with the deep-link handling.

#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::reportStoredCampaignEventOnWorkerQueue(const std::optional<foundation::Dictionary>&) {}

void DAVMeasurement::handleAppDidFinishLaunching(const foundation::Notification&) {}

void DAVMeasurement::handleNonFirstOpenEventURL(const foundation::URL&, double) {}

std::optional<foundation::URL> DAVMeasurement::deepLinkFromUserActivity(const std::shared_ptr<NSUserActivity>&) {
    return std::nullopt;
}
