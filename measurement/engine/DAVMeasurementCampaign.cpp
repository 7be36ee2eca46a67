// Deep links and campaign events. Nothing is reported yet: campaigns come with the event
// intake.

#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::reportStoredCampaignEventOnWorkerQueue(const std::optional<foundation::Dictionary>&) {}

void DAVMeasurement::handleAppDidFinishLaunching(const foundation::Notification&) {}
