// Session start, first open, app and OS updates. Nothing is reported yet: the events these
// operations log come with the event intake and the sessions.

#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::reportFirstOpenOnWorkerQueue() {}

void DAVMeasurement::reportAppUpdateOnWorkerQueue() {}

void DAVMeasurement::reportOSUpdateOnWorkerQueue() {}

void DAVMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {}

void DAVMeasurement::backfillSessionNumber() {}

bool DAVMeasurement::isSessionExpired() const { return false; }

void DAVMeasurement::reportSessionStartOnWorkerQueueWithTimestamp(double, bool) {}

void DAVMeasurement::extendSession() {}
